// Closes extracted files on a thread of its own. Under Wine closing a file
// is a round trip to the server (about 135 us, as long as writing a small
// file's data), which the extraction need not wait for: it goes on with the
// next entry while the last one is closed.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/file.h"

namespace package {

class DeferredCloser {
 public:
  DeferredCloser() = default;
  ~DeferredCloser();
  DeferredCloser(const DeferredCloser&) = delete;
  DeferredCloser& operator=(const DeferredCloser&) = delete;

  // Takes |file| (an extracted file at |path|) to close. Without a thread
  // to be had it closes at once.
  void Post(platform::File file, const std::wstring& path);
  // Waits until the file at |path| is closed, if it is still open here:
  // nothing may open, delete or change it before.
  void WaitFor(const std::wstring& path);
  // Waits until every posted file is closed.
  void Drain();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<platform::File, std::wstring>> queue_;
  std::multiset<std::wstring> open_;  // posted and not yet closed
  bool stop_ = false;
  bool failed_to_start_ = false;
  std::thread thread_;
};

}  // namespace package
