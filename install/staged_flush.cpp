#include "install/staged_flush.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace {

// Files are handed to the threads in batches: under Wine waking a thread is
// itself a call to the server.
constexpr size_t kBatch = 16;
// At most this many files wait, each an open handle.
constexpr size_t kMostWaiting = 256;

}  // namespace

StagedFlush::StagedFlush(unsigned threads) {
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  } catch (const std::system_error&) {
    // Fewer threads, or none: Add flushes by itself then.
  }
}

StagedFlush::~StagedFlush() {
  Finish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void StagedFlush::Add(size_t index, HANDLE file, platform::File owned) {
  Item item{index, file, std::move(owned)};
  if (threads_.empty()) {
    Flush(&item);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (waiting_.size() >= kMostWaiting) {
    ++adders_waiting_;
    work_.notify_all();
    room_.wait(lock, [&] { return waiting_.size() < kMostWaiting; });
    --adders_waiting_;
  }
  waiting_.push_back(std::move(item));
  if (waiting_.size() % kBatch == 0) work_.notify_all();
}

size_t StagedFlush::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  finishing_ = true;
  work_.notify_all();  // a batch not yet full goes now
  room_.wait(lock, [&] { return waiting_.empty() && busy_ == 0; });
  finishing_ = false;
  return failed_;
}

void StagedFlush::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    Item item = std::move(waiting_.front());
    waiting_.pop_front();
    ++busy_;
    lock.unlock();
    Flush(&item);
    lock.lock();
    --busy_;
    if ((adders_waiting_ > 0 && waiting_.size() < kMostWaiting / 2) ||
        (finishing_ && waiting_.empty() && busy_ == 0))
      room_.notify_all();
  }
}

void StagedFlush::Flush(Item* item) {
  const bool flushed = FlushFileBuffers(item->file) != FALSE;
  item->owned.Close();
  if (flushed) return;
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = std::min(failed_, item->index);
}
