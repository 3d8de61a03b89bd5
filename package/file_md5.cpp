#include "package/file_md5.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "base/strings/sys_string_conversions.h"
#include "package/md5.h"
#include "platform/codepage.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace package {
namespace {

constexpr size_t kReadPiece = size_t{4} << 20;
#ifdef _WIN32
// Measured under Wine: reading in pieces on a second thread made the digest
// two and a half times slower than one request, so Windows reads once.
constexpr bool kHashWhileReading = false;
#else
constexpr bool kHashWhileReading = true;
#endif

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

// Fills |block| with the file's |size| bytes and, with |md5|, hashes them.
// Natively it reads in pieces on a helper thread and hashes each piece as it
// lands, so the digest costs little more than the hashing itself (filling
// fresh pages costs about a third of the hashing); otherwise one read
// request fills the block and the hash follows.
bool FillBlock(FILE* f, unsigned char* block, size_t size, MD5Context* md5) {
  if (md5 == nullptr || !kHashWhileReading) {
    if (fread(block, 1, size, f) != size) return false;
    if (md5 != nullptr) MD5Update(md5, block, size);
    return true;
  }
  std::atomic<size_t> arrived{0};
  std::atomic<bool> stopped{false};
  auto fill = [&] {
    size_t at = 0;
    while (at < size) {
      size_t want = std::min(kReadPiece, size - at);
      size_t got = fread(block + at, 1, want, f);
      at += got;
      arrived.store(at, std::memory_order_release);
      if (got != want) break;
    }
    stopped.store(true, std::memory_order_release);
  };
  std::thread reader;
  try {
    reader = std::thread(fill);
  } catch (const std::system_error&) {
    fill();  // no thread to be had: read first, hash after
  }
  size_t hashed = 0;
  for (;;) {
    size_t ready = arrived.load(std::memory_order_acquire);
    if (ready > hashed) {
      MD5Update(md5, block + hashed, ready - hashed);
      hashed = ready;
    } else if (stopped.load(std::memory_order_acquire)) {
      if (arrived.load(std::memory_order_acquire) == hashed) break;
    } else {
      std::this_thread::yield();  // hashing is slower than reading; rare
    }
  }
  if (reader.joinable()) reader.join();
  return hashed == size;
}

bool ReadWholeFileImpl(const wchar_t* path, unsigned char** data, size_t* size, MD5Context* md5) {
  if (path == nullptr || data == nullptr || size == nullptr) return false;
  FILE* f = OpenBinary(path);
  if (f == nullptr) return false;
  long long length = MeasureFile(f);
  if (length <= 0) {
    fclose(f);
    return false;
  }
  // calloc gives the zero-filled block; for large sizes it maps fresh pages,
  // so the zeroing costs nothing extra.
  unsigned char* block = static_cast<unsigned char*>(calloc(static_cast<size_t>(length), 1));
  if (block == nullptr) {
    fclose(f);
    return false;
  }
  bool complete = FillBlock(f, block, static_cast<size_t>(length), md5);
  fclose(f);
  if (!complete) {
    free(block);
    return false;
  }
  *data = block;
  *size = static_cast<size_t>(length);
  return true;
}

// The 32 digits and a terminator into |out|.
bool WriteDigestText(MD5Context* context, wchar_t* out) {
  unsigned char digest[kMD5Length];
  MD5Final(digest, context);
  std::wstring wide = base::AnsiToWide(MD5DigestToBase16(digest));
  // The digits are ASCII, so every code page gives 32 characters back.
  if (wide.size() != kMd5TextLength) return false;
  wide.copy(out, kMd5TextLength);
  out[kMd5TextLength] = L'\0';
  return true;
}

}  // namespace

bool ReadWholeFile(const wchar_t* path, unsigned char** data, size_t* size) {
  return ReadWholeFileImpl(path, data, size, nullptr);
}

bool ComputeFileMd5(const wchar_t* path, wchar_t* out) {
  if (out == nullptr) return false;
  unsigned char* data = nullptr;
  size_t size = 0;
  MD5Context context;
  MD5Init(&context);
  if (!ReadWholeFileImpl(path, &data, &size, &context)) return false;
  free(data);
  return WriteDigestText(&context, out);
}

bool ComputeFileMd5(const platform::File& file, wchar_t* out) {
  uint64_t length = 0;
  if (out == nullptr || !file.IsOpen() || !file.GetSize(&length)) return false;
  if (length == 0 || length > INT32_MAX) return false;
  const size_t size = static_cast<size_t>(length);
  unsigned char* block = static_cast<unsigned char*>(calloc(size, 1));
  if (block == nullptr) return false;
  // One request normally fills the block; a platform that answers in parts
  // is asked on, and a file that ends early fails.
  size_t at = 0;
  while (at < size) {
    size_t got = 0;
    if (!file.ReadAt(at, block + at, size - at, &got) || got == 0) break;
    at += got;
  }
  MD5Context context;
  MD5Init(&context);
  if (at == size) MD5Update(&context, block, size);
  free(block);
  return at == size && WriteDigestText(&context, out);
}

}  // namespace package
