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

// A job, too large for a stack, whose slot |kSlot| counts as live.
class LiveJobs : public ::testing::Test {
 protected:
  static constexpr int kSlot = 2;
  LiveJobs() { job_->m_connectionSlots[kSlot].hEvent = reinterpret_cast<void*>(1); }
  ~LiveJobs() override { job_->m_connectionSlots[kSlot].hEvent = nullptr; }

  std::unique_ptr<EngineTestJob> job_{new EngineTestJob()};
  EngineTestJob& job = *job_;
  void* const live_slot = &job.m_connectionSlots[kSlot];
};

TEST_F(LiveJobs, ANotificationFindsOnlyALiveSlotOfARegisteredJob) {
  EXPECT_EQ(NotifiedJob(live_slot).get(), nullptr);  // not registered yet
  RegisterLiveJob(&job);
  EXPECT_EQ(NotifiedJob(live_slot).get(), &job);
  EXPECT_EQ(NotifiedJob(&job.m_connectionSlots[kSlot - 1]).get(), nullptr);  // a free slot
  EXPECT_EQ(NotifiedJob(&job).get(), nullptr);                                // not a slot at all
  UnregisterLiveJob(&job);
  EXPECT_EQ(NotifiedJob(live_slot).get(), nullptr);
}

TEST_F(LiveJobs, UnregisteringWaitsForTheNotificationAtWork) {
  RegisterLiveJob(&job);
  std::atomic<bool> unregistered{false};
  std::thread worker;
  {
    const NotifiedJob notified(live_slot);
    ASSERT_EQ(notified.get(), &job);
    worker = std::thread([&] {
      UnregisterLiveJob(&job);
      unregistered = true;
    });
    // The worker has had ample time to return, were it not held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(unregistered);
    // While the job leaves, no further notification finds it.
    EXPECT_EQ(NotifiedJob(live_slot).get(), nullptr);
  }
  worker.join();
  EXPECT_TRUE(unregistered);
}

}  // namespace
