// How much of a file that is being written is final, for a reader that
// follows the writer: the package's digest is hashed while the package
// downloads.
//
// Every byte below the reported frontier is written and stays as it is for
// as long as the generation stays the same. A writer that is about to write
// below the frontier it reported (a job that starts the file over, or goes
// on from an older resume record) first reports the lower frontier, and that
// starts a new generation: a reader that sees one throws away what it read.
#pragma once

#include <atomic>
#include <cstdint>

namespace base {

class WrittenPrefix {
 public:
  struct State {
    uint32_t generation;
    uint64_t frontier;
  };

  // From one writing thread at a time.
  void Report(uint64_t frontier);
  State Load() const;

 private:
  // Both halves in one word, so that a reader never pairs a frontier with
  // the wrong generation.
  static constexpr int kFrontierBits = 48;
  static constexpr uint64_t kFrontierMask = (uint64_t{1} << kFrontierBits) - 1;
  std::atomic<uint64_t> packed_{0};
};

}  // namespace base
