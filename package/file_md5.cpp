#include "package/file_md5.h"

#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "base/strings/sys_string_conversions.h"
#include "package/md5.h"
#include "package/piece_reader.h"
#include "platform/file.h"

namespace package {
namespace {

// The size of a file that has a digest: empty files and files of 2 GiB or
// more have none.
bool DigestibleSize(const platform::File& file, uint64_t* size) {
  return file.IsOpen() && file.GetSize(size) && *size != 0 && *size <= INT32_MAX;
}

// The 32 digits and a terminator into |out|.
bool WriteDigestText(MD5Hash* hash, wchar_t* out) {
  unsigned char digest[kMD5Length];
  hash->Final(digest);
  std::wstring wide = base::AnsiToWide(MD5DigestToBase16(digest));
  // The digits are ASCII, so every code page gives 32 characters back.
  if (wide.size() != kMd5TextLength) return false;
  wide.copy(out, kMd5TextLength);
  out[kMd5TextLength] = L'\0';
  return true;
}

}  // namespace

bool ReadWholeFile(const wchar_t* path, unsigned char** data, size_t* size) {
  if (path == nullptr || data == nullptr || size == nullptr) return false;
  platform::File file = platform::File::Open(path, platform::File::Access::Read);
  uint64_t length = 0;
  // The size as a signed 32-bit value: files of 2 GiB or more are refused,
  // and so are empty ones.
  if (!file.IsOpen() || !file.GetSize(&length) || length == 0 || length > INT32_MAX) return false;
  // calloc gives the zero-filled block; for large sizes it maps fresh pages,
  // so the zeroing costs nothing extra.
  unsigned char* block = static_cast<unsigned char*>(calloc(static_cast<size_t>(length), 1));
  size_t got = 0;
  bool complete = block != nullptr && file.SeekAndRead(0, block, static_cast<size_t>(length), &got) &&
                  got == length;
  if (!complete) {
    free(block);
    return false;
  }
  *data = block;
  *size = static_cast<size_t>(length);
  return true;
}

bool ComputeFileMd5(const wchar_t* path, wchar_t* out) {
  if (path == nullptr || out == nullptr) return false;
  return ComputeFileMd5(platform::File::Open(path, platform::File::Access::Read), out);
}

bool ComputeFileMd5(const platform::File& file, wchar_t* out) {
  MD5Hash hash;
  uint64_t size = 0;
  return out != nullptr && DigestibleSize(file, &size) && HashRange(file, 0, size, &hash) &&
         WriteDigestText(&hash, out);
}

bool FinishFollowedMd5(FollowingMd5* md5, const platform::File& file, wchar_t* out) {
  uint64_t size = 0;
  const bool digestible = out != nullptr && DigestibleSize(file, &size);
  // Finished also without a digest: the following ends either way.
  MD5Hash hash;
  return md5->Finish(file, digestible ? size : 0, &hash) && digestible &&
         WriteDigestText(&hash, out);
}

}  // namespace package
