#include "package/piece_reader.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace package {
namespace {

// The file streams through two buffers of this size, one filled while the
// other is hashed. Measured under Wine on 256 MiB: 64 KiB pieces took twice
// as long (each hand-over between the threads is a server call there),
// 1 MiB pieces 5% more than 4 MiB ones, which make the digest as fast as
// the hashing alone. Holding the whole file, as before, cost a fifth more
// time (fresh pages for every byte) and the file's size in memory.
constexpr size_t kDigestPiece = size_t{4} << 20;

}  // namespace

PieceReader::~PieceReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool PieceReader::Start() {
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

const unsigned char* PieceReader::Next(size_t* length, bool* failed) {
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

// Reads piece |index| into |b|; a piece past the end is an empty one.
bool PieceReader::Fill(Buffer* b, uint64_t index) {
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

void PieceReader::Run() {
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

}  // namespace package
