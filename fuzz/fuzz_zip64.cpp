// Fuzzes the ZIP64 structures: the input, seeded with archives whose every
// record is ZIP64 (end record and locator, blocks in both headers, 8-byte
// data descriptors), goes through the reader as fuzz_zip's does, and its
// bytes through each record parser, which must keep inside what they are
// given and say the same twice.
#include <string.h>

#include "fuzz/zip_fuzz_drive.h"
#include "package/zip_records.h"

namespace {

void ParseRecords(const uint8_t* data, size_t size) {
  package::DirectoryRecord record;
  uint64_t length = 0;
  if (package::ParseEndRecord64(data, size, &record, &length) && (length > size || length < 56))
    abort();
  uint64_t offset = 0;
  if (size >= package::kLocator64Size) package::ParseLocator64(data, &offset);
  if (size >= 18) {
    const package::DirectoryRecord end = package::ParseEndRecord(data);
    if (!package::Zip64AgreesWithEndRecord(end, end)) abort();
  }
  // As an extra field: the values read for marked fields, twice alike.
  uint64_t a[3] = {package::kZip64Mark32, package::kZip64Mark32, package::kZip64Mark32};
  uint64_t b[3] = {package::kZip64Mark32, package::kZip64Mark32, package::kZip64Mark32};
  const bool first = package::ApplyZip64Block(data, size, &a[0], &a[1], &a[2]);
  const bool second = package::ApplyZip64Block(data, size, &b[0], &b[1], &b[2]);
  if (first != second || memcmp(a, b, sizeof(a)) != 0) abort();
  const unsigned char* block = nullptr;
  size_t block_size = 0;
  if (package::FindExtraBlock(data, size, package::kZip64ExtraId, &block, &block_size) &&
      (block < data || block + block_size > data + size))
    abort();
  std::string utf8;
  if (package::FindUnicodePath(data, size, std::string(), &utf8) && utf8.size() > size) abort();
  std::wstring wide;
  package::DecodeUtf8(std::string(reinterpret_cast<const char*>(data), size), &wide);
  if (wide.size() > size * 2) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParseRecords(data, size);
  zipfuzz::DriveReader(data, size);
  return 0;
}
