#include "package/file_md5.h"

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "base/strings/sys_string_conversions.h"
#include "package/md5.h"
#include "platform/file.h"

namespace package {
namespace {

// The digest streams through two buffers of this size, one filled while
// the other is hashed. Measured under Wine on 256 MiB: 64 KiB pieces took
// twice as long (each hand-over between the threads is a server call
// there), 1 MiB pieces 5% more than 4 MiB ones, which make the digest as
// fast as the hashing alone. Holding the whole file, as before, cost a
// fifth more time (fresh pages for every byte) and the file's size in
// memory.
constexpr size_t kDigestPiece = size_t{4} << 20;

// Reads a file piece by piece on a thread of its own into two buffers in
// turn, so that the next piece arrives while the caller hashes this one.
class PieceReader {
 public:
  PieceReader(const platform::File& file, uint64_t size) : file_(file), size_(size) {}
  ~PieceReader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool Start() {
    for (auto& b : buffers_) {
      b.data.reset(new (std::nothrow) unsigned char[kDigestPiece]);
      if (!b.data) return false;
    }
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      threaded_ = false;  // no thread to be had: read in the caller's turn
    }
    return true;
  }

  // The next piece, or nullptr at the end or on a failed or short read
  // (then |*failed|). The piece stays valid until the next call.
  const unsigned char* Next(size_t* length, bool* failed) {
    Buffer& b = buffers_[next_ % 2];
    if (threaded_) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (next_ > 0) {
        buffers_[(next_ - 1) % 2].full = false;  // the caller is done with it
        changed_.notify_all();
      }
      changed_.wait(lock, [&] { return b.full || b.failed || b.last; });
    } else if (!Fill(&b, next_)) {
      b.failed = true;
    }
    ++next_;
    *failed = b.failed;
    if (b.failed || b.length == 0) return nullptr;
    *length = b.length;
    return b.data.get();
  }

 private:
  struct Buffer {
    std::unique_ptr<unsigned char[]> data;
    size_t length = 0;
    bool full = false, failed = false, last = false;
  };

  // Reads piece |index| into |b|; a piece past the end is an empty one.
  bool Fill(Buffer* b, uint64_t index) {
    uint64_t at = index * kDigestPiece;
    b->length = 0;
    if (at >= size_) {
      b->last = true;
      return true;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(kDigestPiece, size_ - at));
    while (b->length < want) {
      size_t got = 0;
      if (!file_.ReadAt(at + b->length, b->data.get() + b->length, want - b->length, &got) ||
          got == 0)
        return false;
      b->length += got;
    }
    return true;
  }

  void Run() {
    for (uint64_t index = 0;; ++index) {
      Buffer& b = buffers_[index % 2];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !b.full; });
        if (stop_) return;
      }
      bool ok = Fill(&b, index);
      std::lock_guard<std::mutex> lock(mutex_);
      b.full = ok;
      b.failed = !ok;
      changed_.notify_all();
      if (!ok || b.last) return;
    }
  }

  const platform::File& file_;
  const uint64_t size_;
  Buffer buffers_[2];
  uint64_t next_ = 0;
  bool threaded_ = true;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

// Hashes the file's bytes from the first to the size it has now: empty
// files and files of 2 GiB or more give no digest, and neither does one
// that ends early.
bool HashFile(const platform::File& file, MD5Context* context) {
  uint64_t size = 0;
  if (!file.IsOpen() || !file.GetSize(&size) || size == 0 || size > INT32_MAX) return false;
  PieceReader reader(file, size);
  if (!reader.Start()) return false;
  MD5Init(context);
  uint64_t hashed = 0;
  size_t length = 0;
  bool failed = false;
  while (const unsigned char* piece = reader.Next(&length, &failed)) {
    MD5Update(context, piece, length);
    hashed += length;
  }
  return !failed && hashed == size;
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
  bool complete = block != nullptr && file.ReadFrom(0, block, static_cast<size_t>(length), &got) &&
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
  MD5Context context;
  return out != nullptr && HashFile(file, &context) && WriteDigestText(&context, out);
}

}  // namespace package
