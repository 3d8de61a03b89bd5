// A file read piece by piece into two buffers in turn, on a thread of its
// own, so that the next piece arrives while the caller hashes this one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/file.h"

namespace package {

class PieceReader {
 public:
  // Bytes |from| up to |size|.
  PieceReader(const platform::File& file, uint64_t from, uint64_t size)
      : file_(file), from_(from), size_(size) {}
  ~PieceReader();
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  bool Start();
  // The next piece, or nullptr at the end or on a failed or short read
  // (then |*failed|). The piece stays valid until the next call.
  const unsigned char* Next(size_t* length, bool* failed);

 private:
  struct Buffer {
    std::unique_ptr<unsigned char[]> data;
    size_t length = 0;
    bool full = false, failed = false, last = false;
  };

  bool Fill(Buffer* b, uint64_t index);
  void Run();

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

// Adds the file's bytes from |from| up to |size| to |hash| (anything with
// Update(data, length)); false when the file ends early or a read fails.
template <class Hash>
bool HashRange(const platform::File& file, uint64_t from, uint64_t size, Hash* hash) {
  PieceReader reader(file, from, size);
  if (!reader.Start()) return false;
  uint64_t hashed = 0;
  size_t length = 0;
  bool failed = false;
  while (const unsigned char* piece = reader.Next(&length, &failed)) {
    hash->Update(piece, length);
    hashed += length;
  }
  return !failed && hashed == size - from;
}

}  // namespace package
