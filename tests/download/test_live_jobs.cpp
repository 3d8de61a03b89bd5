// The registry of running jobs that WinINet's notifications look their job
// up in: a job that has left it is out of every notification's reach.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "download/engine.h"
#include "tests/download/engine_test_job.h"

namespace {

void* const kAnyEvent = reinterpret_cast<void*>(1);

TEST(LiveJobs, ANotificationFindsOnlyALiveSlotOfARegisteredJob) {
  std::unique_ptr<EngineTestJob> made{new EngineTestJob()};  // too large for a stack
  EngineTestJob& job = *made;
  job.m_connectionSlots[2].hEvent = kAnyEvent;
  EXPECT_EQ(NotifiedJob(&job.m_connectionSlots[2]).get(), nullptr);  // not registered yet
  RegisterLiveJob(&job);
  EXPECT_EQ(NotifiedJob(&job.m_connectionSlots[2]).get(), &job);
  EXPECT_EQ(NotifiedJob(&job.m_connectionSlots[1]).get(), nullptr);  // a free slot
  EXPECT_EQ(NotifiedJob(&job).get(), nullptr);                       // not a slot at all
  UnregisterLiveJob(&job);
  EXPECT_EQ(NotifiedJob(&job.m_connectionSlots[2]).get(), nullptr);
  job.m_connectionSlots[2].hEvent = nullptr;
}

TEST(LiveJobs, UnregisteringWaitsForTheNotificationAtWork) {
  std::unique_ptr<EngineTestJob> made{new EngineTestJob()};  // too large for a stack
  EngineTestJob& job = *made;
  job.m_connectionSlots[0].hEvent = kAnyEvent;
  RegisterLiveJob(&job);
  std::atomic<bool> unregistered{false};
  std::thread worker;
  {
    const NotifiedJob notified(&job.m_connectionSlots[0]);
    ASSERT_EQ(notified.get(), &job);
    worker = std::thread([&] {
      UnregisterLiveJob(&job);
      unregistered = true;
    });
    // The worker has had ample time to return, were it not held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(unregistered);
    // While the job leaves, no further notification finds it.
    EXPECT_EQ(NotifiedJob(&job.m_connectionSlots[0]).get(), nullptr);
  }
  worker.join();
  EXPECT_TRUE(unregistered);
  job.m_connectionSlots[0].hEvent = nullptr;
}

}  // namespace
