// Flushing staged files to the disk on threads of their own. A flush waits
// on the disk, not on the package or the server: while the data of some
// files goes to the disk, the staging writes the next ones.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file.h"

class StagedFlush {
 public:
  explicit StagedFlush(unsigned threads);
  // Waits for every flush (see Finish).
  ~StagedFlush();
  StagedFlush(const StagedFlush&) = delete;
  StagedFlush& operator=(const StagedFlush&) = delete;

  // Flushes the file open as |file| and then closes |owned| (which may be
  // closed already: a file the caller keeps open, which stays open until
  // Finish returns). Waits while many files wait, so that the open handles
  // stay few. Flushes at once where no thread could be had.
  void Add(size_t index, HANDLE file, platform::File owned);
  // Waits until every file given is flushed: the lowest |index| whose flush
  // failed, or SIZE_MAX.
  size_t Finish();

 private:
  struct Item {
    size_t index;
    HANDLE file;
    platform::File owned;
  };
  void Run();
  void Flush(Item* item);

  std::mutex mutex_;
  // Under Wine each wake-up is a call to the server: the threads are woken
  // for work (|work_|), and those who wait for room or for the end
  // (|room_|) only when there are such.
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<Item> waiting_;
  size_t busy_ = 0;
  size_t adders_waiting_ = 0;
  bool finishing_ = false;
  size_t failed_ = SIZE_MAX;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};
