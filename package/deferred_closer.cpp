#include "package/deferred_closer.h"

#include <system_error>

namespace package {
namespace {

// Files are handed to the thread in batches: waking it is itself a call
// to the server under Wine, as dear as a close.
constexpr size_t kBatch = 16;

}  // namespace

DeferredCloser::~DeferredCloser() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DeferredCloser::Post(platform::File file, const std::wstring& path) {
  if (!thread_.joinable() && !failed_to_start_) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      failed_to_start_ = true;
    }
  }
  if (failed_to_start_) {
    file.Close();
    return;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(std::move(file), path);
    open_.insert(path);
    wake = queue_.size() >= kBatch;
  }
  if (wake) changed_.notify_all();
}

void DeferredCloser::WaitFor(const std::wstring& path) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (open_.count(path) == 0) return;
  changed_.notify_all();  // a batch not yet full is closed now
  changed_.wait(lock, [&] { return open_.count(path) == 0; });
}

void DeferredCloser::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (open_.empty()) return;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_.empty(); });
}

void DeferredCloser::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Everything posted is closed before the thread ends.
    changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::pair<platform::File, std::wstring> next = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    next.first.Close();
    lock.lock();
    open_.erase(open_.find(next.second));
    changed_.notify_all();
  }
}

}  // namespace package
