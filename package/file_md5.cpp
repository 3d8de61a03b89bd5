#include "package/file_md5.h"

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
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

// A file that is being written is followed a piece of at most this size at
// a time. When nothing new is final it is looked at again after a pause
// that starts short and doubles up to the longest while nothing comes: a
// fast writer is followed closely (its first bytes too), a slow one costs
// few wake-ups.
constexpr size_t kFollowPiece = size_t{1} << 20;
constexpr std::chrono::milliseconds kFirstFollowPause(1);
constexpr std::chrono::milliseconds kLongestFollowPause(20);

// Reads a file piece by piece on a thread of its own into two buffers in
// turn, so that the next piece arrives while the caller hashes this one.
class PieceReader {
 public:
  // Bytes |from| up to |size|.
  PieceReader(const platform::File& file, uint64_t from, uint64_t size)
      : file_(file), from_(from), size_(size) {}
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
    uint64_t at = from_ + index * kDigestPiece;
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
  const uint64_t from_;
  const uint64_t size_;
  Buffer buffers_[2];
  uint64_t next_ = 0;
  bool threaded_ = true;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

// The size of a file that has a digest: empty files and files of 2 GiB or
// more have none.
bool DigestibleSize(const platform::File& file, uint64_t* size) {
  return file.IsOpen() && file.GetSize(size) && *size != 0 && *size <= INT32_MAX;
}

// Adds the file's bytes from |from| up to |size| to |context|; false when
// the file ends early.
bool HashRange(const platform::File& file, uint64_t from, uint64_t size, MD5Context* context) {
  PieceReader reader(file, from, size);
  if (!reader.Start()) return false;
  uint64_t hashed = 0;
  size_t length = 0;
  bool failed = false;
  while (const unsigned char* piece = reader.Next(&length, &failed)) {
    MD5Update(context, piece, length);
    hashed += length;
  }
  return !failed && hashed == size - from;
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
  MD5Init(&context);
  uint64_t size = 0;
  return out != nullptr && DigestibleSize(file, &size) && HashRange(file, 0, size, &context) &&
         WriteDigestText(&context, out);
}

FollowingMd5::~FollowingMd5() { Stop(); }

void FollowingMd5::Start(platform::File file, const base::WrittenPrefix* prefix) {
  Stop();
  file_ = std::move(file);
  prefix_ = prefix;
  buffer_.reset(new (std::nothrow) unsigned char[kFollowPiece]);
  if (!file_.IsOpen() || !buffer_) return;
  stop_ = false;
  writer_done_ = false;
  failed_ = false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    failed_ = true;  // Finish hashes it all
  }
}

void FollowingMd5::Stop() { End(false); }

void FollowingMd5::End(bool to_frontier) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    (to_frontier ? writer_done_ : stop_) = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
  file_.Close();
  buffer_.reset();
}

void FollowingMd5::Run() {
  base::WrittenPrefix::State state = prefix_->Load();
  generation_ = state.generation;
  hashed_ = 0;
  MD5Init(&context_);
  std::chrono::milliseconds pause = kFirstFollowPause;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stop_) return;
      state = prefix_->Load();
      if (state.generation != generation_) {
        // The writer went back below what it had said was final.
        generation_ = state.generation;
        hashed_ = 0;
        MD5Init(&context_);
      }
      if (state.frontier <= hashed_ || hashed_ >= INT32_MAX) {
        if (writer_done_) return;
        stopped_.wait_for(lock, pause, [this] { return stop_ || writer_done_; });
        pause = std::min(pause * 2, kLongestFollowPause);
        continue;
      }
    }
    pause = kFirstFollowPause;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(state.frontier - hashed_, kFollowPiece));
    size_t got = 0;
    if (!file_.ReadAt(hashed_, buffer_.get(), want, &got) || got == 0) {
      failed_ = true;
      return;
    }
    // Bytes read while the writer started over may be of either
    // generation: they are read again.
    if (prefix_->Load().generation != generation_) continue;
    MD5Update(&context_, buffer_.get(), got);
    hashed_ += got;
  }
}

bool FollowingMd5::Finish(const platform::File& file, wchar_t* out) {
  const bool followed = thread_.joinable();
  // The thread goes on to what is final now, the whole file as a rule, on
  // the pieces it has at hand; only what it did not reach is read again.
  End(true);
  uint64_t size = 0;
  if (out == nullptr || !DigestibleSize(file, &size)) return false;
  MD5Context context = context_;
  uint64_t from = hashed_;
  // What was followed counts only when the writer is still in the same
  // generation, so that those bytes are the file's bytes now.
  if (!followed || failed_ || prefix_->Load().generation != generation_ || from > size) {
    MD5Init(&context);
    from = 0;
  }
  return HashRange(file, from, size, &context) && WriteDigestText(&context, out);
}

}  // namespace package
