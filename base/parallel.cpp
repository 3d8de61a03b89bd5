#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace base {

size_t RunInParallel(size_t count, unsigned threads,
                     const std::function<bool(unsigned worker, size_t index)>& work) {
  std::atomic<size_t> next(0);
  std::atomic<size_t> first_failed(count);
  auto run = [&](unsigned worker) {
    while (first_failed.load() == count) {
      const size_t index = next.fetch_add(1);
      if (index >= count) return;
      if (!work(worker, index)) {
        size_t seen = first_failed.load();
        while (index < seen && !first_failed.compare_exchange_weak(seen, index)) {
        }
      }
    }
  };
  // The caller is worker 0; no more threads than indices.
  const size_t workers = std::min<size_t>(threads, count);
  std::vector<std::thread> pool;
  for (unsigned worker = 1; worker < workers; ++worker) {
    try {
      pool.emplace_back(run, worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  run(0);
  for (std::thread& thread : pool) thread.join();
  return first_failed.load();
}

}  // namespace base
