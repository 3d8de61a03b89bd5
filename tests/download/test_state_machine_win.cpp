// The state machine behind a scripted stand-in for WinINet: cases that a
// real server cannot produce on demand.
#include "tests/download/scripted_inet.h"

namespace {

using scripted_inet::Body;
using scripted_inet::ScriptedJob;

TEST(StateMachine, SequentialDownloadCompletesWithTheNotificationOrder) {
  ScriptedJob run;
  run.inet.answer.body = Body(100000);
  run.inet.answer.contentLength = L"100000";
  EXPECT_EQ(run.Go(), DownloadStatus::Complete);
  EXPECT_EQ(run.File(), run.inet.answer.body);
  EXPECT_EQ(run.seen.front(), DownloadStatus::ConnectingToServer);
  EXPECT_EQ(run.seen.back(), DownloadStatus::Complete);
  EXPECT_TRUE(std::is_sorted(run.seen.begin(), run.seen.end()));
  EXPECT_EQ(std::count(run.seen.begin(), run.seen.end(), DownloadStatus::StartReceiving), 1);
  // The per-server limit is raised for the job and put back afterwards.
  EXPECT_EQ(run.inet.maxConnsSet, (std::vector<DWORD>{3, 2}));
}

TEST(StateMachine, FailedReadIsAnErrorNotAShortCompleteFile) {
  for (bool known : {true, false}) {
    ScriptedJob run;
    run.inet.answer.body = Body(100000);
    if (known) run.inet.answer.contentLength = L"100000";
    run.inet.answer.failReadAt = 70000;
    EXPECT_EQ(run.Go(), DownloadStatus::Error) << known;
    EXPECT_EQ(run.seen.back(), DownloadStatus::Error);
    EXPECT_LT(run.job->m_iReceivedContentLength, 100000);
  }
}

// A read that delivers more than it was asked for: the file keeps the
// announced bytes only, in sequential mode and at the end of a block.
TEST(StateMachine, BytesBeyondTheAnnouncedSizeAreNotKept) {
  for (bool ranges : {false, true}) {
    ScriptedJob run;
    run.inet.answer.body = Body(100000);
    run.inet.answer.contentLength = L"40000";
    run.inet.answer.ranges = ranges;
    run.inet.answer.overDeliver = true;
    EXPECT_EQ(run.Go(), DownloadStatus::Complete) << ranges;
    EXPECT_EQ(run.job->m_bRandomAccess, ranges);
    EXPECT_EQ(run.job->m_iReceivedContentLength, 40000);
    const std::string file = run.File();
    ASSERT_EQ(file.size(), 40000u) << ranges;
    EXPECT_TRUE(file == run.inet.answer.body.substr(0, 40000)) << ranges;
  }
}

TEST(StateMachine, ObserverSayingNoAtTheStartEndsTheRunWithoutNetwork) {
  ScriptedJob run;
  run.options.callback = [](CDownload*, DownloadStatus, void*) { return 0; };
  EXPECT_EQ(run.Go(), DownloadStatus::Error);
  EXPECT_EQ(run.inet.opens, 0);
  EXPECT_FALSE(platform::PathExists(run.path));
}

TEST(StateMachine, ObserverSayingNoOnProgressEndsTheRunAsError) {
  ScriptedJob run;
  // Several pieces: the first one's progress report already ends the run.
  const size_t size = 3 * kReadBufferSize + 1000;
  run.inet.answer.body = Body(size);
  run.inet.answer.contentLength = std::to_wstring(size);
  run.options.callback = [](CDownload*, DownloadStatus s, void*) { return s == DownloadStatus::ReceivedData ? 0 : 1; };
  EXPECT_EQ(run.Go(), DownloadStatus::Error);
  EXPECT_LT(run.job->m_iReceivedContentLength, static_cast<int64_t>(size));
}

TEST(StateMachine, MaxConnectionsAreClampedToTen) {
  ScriptedJob run;
  run.inet.answer.body = Body(8 * 1024 * 1024);
  run.inet.answer.contentLength = L"8388608";
  run.inet.answer.ranges = true;
  run.options.maxConnections = 20;
  run.options.timeLimitMs = 0;
  // The fake answers every range request from offset 0, so the range answers
  // are judged by size and dropped; what matters here is the clamp.
  run.Go();
  EXPECT_EQ(run.job->m_nMaxConnections, 10u);
  // The process-wide limit is back where it was, not 10 higher.
  EXPECT_EQ(run.inet.maxConnsSet, (std::vector<DWORD>{22, 2}));
}

TEST(StateMachine, AnExceptionInTheRunStillEndsTheJobInOrder) {
  ScriptedJob run;
  run.inet.answer.body = Body(100000);
  run.inet.answer.contentLength = L"100000";
  run.inet.answer.exhaustMemory = true;
  EXPECT_EQ(run.Go(), DownloadStatus::Error);
  // The observer hears the end, the process-wide limit is given back, and
  // the target file is closed (it can be deleted).
  ASSERT_FALSE(run.seen.empty());
  EXPECT_EQ(run.seen.back(), DownloadStatus::Error);
  EXPECT_EQ(run.inet.maxConnsSet, (std::vector<DWORD>{3, 2}));
  EXPECT_TRUE(platform::RemoveFile(run.path));
}

TEST(StateMachine, StopEventEndsTheRunAsUserCancel) {
  ScriptedJob run;
  run.inet.answer.status = 503;  // retry timer armed: the run waits
  ASSERT_TRUE(run.Start());
  Sleep(300);
  run.job->Cancel();
  EXPECT_TRUE(run.job->Wait(5000));
  EXPECT_EQ(run.job->m_hThread, nullptr);
  EXPECT_EQ(run.job->m_hStopEvent, nullptr);
  EXPECT_EQ(run.job->m_eStatus, DownloadStatus::UserCancel);
  EXPECT_EQ(run.job->m_nRetries, 1u);
}

TEST(StateMachine, NoByteForTheStallLimitEndsTheRunAsUserCancel) {
  ScriptedJob run;
  run.inet.answer.status = 503;  // a retry in 10 s: nothing arrives before
  run.options.timeLimitMs = 0;
  run.options.stallLimitMs = 700;
  DWORD start = GetTickCount();
  EXPECT_EQ(run.Go(), DownloadStatus::UserCancel);
  // Ended by the stall limit, long before the retry would have fired.
  EXPECT_LT(GetTickCount() - start, 8000u);
  EXPECT_EQ(run.job->m_nRetries, 1u);
  ASSERT_FALSE(run.seen.empty());
  EXPECT_EQ(run.seen.back(), DownloadStatus::UserCancel);
}

TEST(StatusCallback, ContextThatIsNoLiveSlotIsIgnored) {
  DownloadConnection stray = {};
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stray.hEvent = event;
  INTERNET_ASYNC_RESULT r = {1, 0};
  EngineStatusCallback(nullptr, reinterpret_cast<uintptr_t>(&stray), INTERNET_STATUS_REQUEST_COMPLETE, &r, sizeof(r));
  EngineStatusCallback(nullptr, 0x10, INTERNET_STATUS_REQUEST_COMPLETE, &r, sizeof(r));
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(stray.dwAsyncResult, 0u);
  CloseHandle(event);
}

}  // namespace
