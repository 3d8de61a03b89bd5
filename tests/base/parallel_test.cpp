#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

TEST(RunInParallel, RunsEveryIndexOnceOnTheGivenWorkers) {
  std::vector<std::atomic<int>> runs(500);
  std::atomic<bool> worker_in_range(true);
  const size_t result = base::RunInParallel(runs.size(), 4, [&](unsigned worker, size_t index) {
    if (worker >= 4) worker_in_range = false;
    ++runs[index];
    return true;
  });
  EXPECT_EQ(result, runs.size());
  EXPECT_TRUE(worker_in_range);
  for (const std::atomic<int>& n : runs) EXPECT_EQ(n.load(), 1);
  EXPECT_EQ(base::RunInParallel(0, 4, [](unsigned, size_t) { return false; }), 0u);
}

// Whatever the threads' timing, the answer is the lowest failing index, and
// every index below it has run.
TEST(RunInParallel, StopsHandingOutAfterAFailureAndNamesTheLowest) {
  for (unsigned threads : {1u, 2u, 8u}) {
    std::vector<std::atomic<int>> runs(1000);
    const size_t result = base::RunInParallel(runs.size(), threads, [&](unsigned, size_t index) {
      ++runs[index];
      return index != 300 && index != 310 && index != 900;
    });
    EXPECT_EQ(result, 300u) << threads;
    for (size_t i = 0; i < 300; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " " << i;
    // One thread stops at its failure; with more, only what others took
    // before the failure was seen runs on.
    if (threads == 1) {
      for (size_t i = 301; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 0) << i;
    }
  }
}

}  // namespace
