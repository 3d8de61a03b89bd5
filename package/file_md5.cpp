#include "package/file_md5.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/strings/sys_string_conversions.h"
#include "package/md5.h"
#include "platform/codepage.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace package {
namespace {

FILE* OpenBinary(const wchar_t* path) {
#ifdef _WIN32
  return _wfopen(path, L"rb");
#else
  FILE* f = fopen(platform::WideToUtf8(path).c_str(), "rb");
  // glibc opens a directory for reading; Windows refuses it, and so do we.
  struct stat st;
  if (f != nullptr && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
    fclose(f);
    return nullptr;
  }
  return f;
#endif
}

// The size as a signed 32-bit value; -1 when the file is 2 GiB or larger or
// cannot be measured.
long long MeasureFile(FILE* f) {
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
  long long end = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0) return -1;
  long long end = static_cast<long long>(ftello(f));
#endif
  if (end < 0 || end > INT32_MAX) return -1;
  if (fseek(f, 0, SEEK_SET) != 0) return -1;
  return end;
}

}  // namespace

bool ReadWholeFile(const wchar_t* path, unsigned char** data, size_t* size) {
  if (path == nullptr || data == nullptr || size == nullptr) return false;
  FILE* f = OpenBinary(path);
  if (f == nullptr) return false;
  long long length = MeasureFile(f);
  if (length <= 0) {
    fclose(f);
    return false;
  }
  // calloc gives the zero-filled block; for large sizes it maps fresh pages,
  // so the zeroing costs nothing.
  unsigned char* block = static_cast<unsigned char*>(calloc(static_cast<size_t>(length), 1));
  if (block == nullptr) {
    fclose(f);
    return false;
  }
  size_t got = fread(block, 1, static_cast<size_t>(length), f);
  fclose(f);
  if (got != static_cast<size_t>(length)) {
    free(block);
    return false;
  }
  *data = block;
  *size = static_cast<size_t>(length);
  return true;
}

bool ComputeFileMd5(const wchar_t* path, wchar_t* out) {
  if (out == nullptr) return false;
  unsigned char* data = nullptr;
  size_t size = 0;
  if (!ReadWholeFile(path, &data, &size)) return false;
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, data, size);
  unsigned char digest[kMD5Length];
  MD5Final(digest, &context);
  free(data);
  std::string text = MD5DigestToBase16(digest);
  std::wstring wide = base::AnsiToWide(text);
  // The digits are ASCII, so every code page gives 32 characters back.
  if (wide.size() != kMd5TextLength) return false;
  wide.copy(out, kMd5TextLength);
  out[kMd5TextLength] = L'\0';
  return true;
}

}  // namespace package
