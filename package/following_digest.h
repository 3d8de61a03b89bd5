// A file's digest, hashed while the file is still being written: a thread
// of its own reads through a handle of its own as far as the writer's
// WrittenPrefix says is final, and starts over when the writer starts a new
// generation. Finish lets the thread hash on to what is final by then and
// reads only what it did not reach. Made for package::MD5Hash and
// base::SHA256.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "base/written_prefix.h"
#include "platform/file.h"

namespace package {

template <class Hash>
class FollowingDigest {
 public:
  FollowingDigest() = default;
  ~FollowingDigest();
  FollowingDigest(const FollowingDigest&) = delete;
  FollowingDigest& operator=(const FollowingDigest&) = delete;

  // |file|: a read handle to the file that |prefix|'s writer writes, which
  // lets the writer write (and delete) it. Without a thread or memory to be
  // had nothing is followed, and Finish reads the whole file.
  void Start(platform::File file, const base::WrittenPrefix* prefix);
  // Ends the following and closes its handle.
  void Stop();
  // Once the file is written: |*out| becomes the hash of the first |size|
  // bytes of |file|, a handle to the same file; false when they cannot all
  // be read.
  bool Finish(const platform::File& file, uint64_t size, Hash* out);

 private:
  void Run();
  // Ends the following, at once or (|to_frontier|) once the thread has
  // hashed as far as the file is final; closes its handle.
  void End(bool to_frontier);

  platform::File file_;
  const base::WrittenPrefix* prefix_ = nullptr;
  std::unique_ptr<unsigned char[]> buffer_;
  // The thread's, read by Finish after it ended.
  Hash hash_;
  uint32_t generation_ = 0;
  uint64_t hashed_ = 0;
  bool failed_ = false;
  bool stop_ = false;
  bool writer_done_ = false;
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::thread thread_;
};

}  // namespace package
