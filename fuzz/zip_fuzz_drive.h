// What the ZIP fuzzers do with an input: write it as an archive file, read
// every entry's info and extract every file entry into a scratch directory,
// then walk back once for the cursor's restart from the first entry.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "package/zip_reader.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace zipfuzz {

// Bounds per input, so that one archive of many entries pointing at one
// deflate bomb cannot turn a run into gigabytes of writes.
constexpr int32_t kMaxEntries = 64;
constexpr uint64_t kMaxEntrySize = 1 << 20;

struct Scratch {
  std::string dir;
  std::wstring archive, output;
  Scratch() {
    char pattern[] = "/tmp/qb-fuzz-zip-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    dir = made;
    archive = platform::Utf8ToWide(dir + "/input.zip");
    output = platform::Utf8ToWide(dir + "/entry.out");
  }
  ~Scratch() {
    platform::SetReadOnly(output, false);
    platform::RemoveFile(output);
    platform::RemoveFile(archive);
    rmdir(dir.c_str());
  }
};

inline Scratch* TheScratch() {
  static Scratch* scratch = new Scratch;
  static bool cleanup = (atexit([] { delete scratch; }), true);
  (void)cleanup;
  return scratch;
}

inline void DriveReader(const uint8_t* data, size_t size) {
  Scratch* scratch = TheScratch();
  FILE* f = fopen(platform::WideToUtf8(scratch->archive).c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);

  package::ZipArchiveReader reader;
  if (reader.Open(scratch->archive.c_str()) != package::ZipResult::Ok) return;
  package::ZipEntryInfo info;
  if (reader.GetEntryInfo(-1, &info) != package::ZipResult::Ok) abort();  // always answers
  int32_t count = info.index;
  if (count < 0) abort();
  for (int32_t i = 0; i < count && i < kMaxEntries; ++i) {
    if (reader.GetEntryInfo(i, &info) != package::ZipResult::Ok) continue;
    if (info.name[package::kZipNameLength - 1] != L'\0') abort();
  }
  for (int32_t i = 0; i < count && i < kMaxEntries; ++i) {
    if (reader.GetEntryInfo(i, &info) != package::ZipResult::Ok) continue;
    if (info.attributes & package::kAttributeDirectory) continue;
    if (info.uncompressed_size > kMaxEntrySize) continue;
    platform::SetReadOnly(scratch->output, false);
    platform::RemoveFile(scratch->output);
    reader.ExtractEntry(i, scratch->output.c_str());
  }
  for (int32_t i = count < kMaxEntries ? count - 1 : kMaxEntries - 1; i >= 0; --i)
    reader.GetEntryInfo(i, &info);
  reader.Close();
}

}  // namespace zipfuzz
