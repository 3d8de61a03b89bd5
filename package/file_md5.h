// The MD5 digest of a whole file, as the update run compares it with the
// digest that the update manifest announces.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "base/written_prefix.h"
#include "package/md5.h"
#include "platform/file.h"

namespace package {

// Length of the digest text and of the buffer ComputeFileMd5 fills.
constexpr size_t kMd5TextLength = 32;
constexpr size_t kMd5TextBufferLength = kMd5TextLength + 1;

// Reads the whole file into one heap block (free it with free()). False for
// a file that cannot be opened, is empty, is 2 GiB or larger, cannot be held
// in memory or reads short; then nothing stays allocated or open.
bool ReadWholeFile(const wchar_t* path, unsigned char** data, size_t* size);

// Fills |out| (at least kMd5TextBufferLength wide characters) with the 32
// lower-case hexadecimal digits of the file's MD5 and a terminator. The file
// streams through a small buffer. False, with |out| left as it was, for a
// file that cannot be opened, is empty, is 2 GiB or larger or reads short.
bool ComputeFileMd5(const wchar_t* path, wchar_t* out);

// The same over a file the caller keeps open, read from its first byte: the
// update run opens the package once, locked against writers, and unpacks
// exactly the bytes whose digest it checked.
bool ComputeFileMd5(const platform::File& file, wchar_t* out);

// The same digest, hashed while the file is still being written: a thread
// of its own reads through a handle of its own as far as the writer's
// WrittenPrefix says is final, and starts over when the writer starts a new
// generation. Finish lets the thread hash on to what is final by then and
// reads only what it did not reach.
class FollowingMd5 {
 public:
  FollowingMd5() = default;
  ~FollowingMd5();
  FollowingMd5(const FollowingMd5&) = delete;
  FollowingMd5& operator=(const FollowingMd5&) = delete;

  // |file|: a read handle to the file that |prefix|'s writer writes, which
  // lets the writer write (and delete) it. Without a thread or memory to be
  // had nothing is followed, and Finish reads the whole file.
  void Start(platform::File file, const base::WrittenPrefix* prefix);
  // Ends the following and closes its handle.
  void Stop();
  // Once the file is written: what ComputeFileMd5(file, out) gives for a
  // handle to the same file.
  bool Finish(const platform::File& file, wchar_t* out);

 private:
  void Run();
  // Ends the following, at once or (|to_frontier|) once the thread has
  // hashed as far as the file is final; closes its handle.
  void End(bool to_frontier);

  platform::File file_;
  const base::WrittenPrefix* prefix_ = nullptr;
  std::unique_ptr<unsigned char[]> buffer_;
  // The thread's, read by Finish after it ended.
  MD5Context context_ = {};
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
