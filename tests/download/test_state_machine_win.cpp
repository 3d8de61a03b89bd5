// The state machine behind a scripted stand-in for WinINet: cases that a
// real server cannot produce on demand.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "download/download.h"
#include "download/engine.h"
#include "download/inet_api.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace {

// One scripted server answer; every request gets it.
struct Answer {
  DWORD status = 200;
  std::wstring contentLength;  // empty: no header
  std::string body;
  size_t failReadAt = std::string::npos;  // the read that reaches it fails
  bool ranges = false;
  bool overDeliver = false;  // fill the whole read buffer, whatever was asked
  bool exhaustMemory = false;  // a read throws as a failed allocation does
};

class FakeInet final : public InetApi {
 public:
  Answer answer;
  int requests = 0;
  int opens = 0;
  std::vector<HINTERNET> closed;
  DWORD maxConns = 2;
  std::vector<DWORD> maxConnsSet;

  struct Request {
    DWORD_PTR context;
    size_t offset = 0;
  };

  HINTERNET Open(LPCWSTR, DWORD, DWORD) override {
    ++opens;
    return New();
  }
  HINTERNET Connect(HINTERNET, LPCWSTR, INTERNET_PORT, LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD_PTR) override {
    return New();
  }
  void InstallCallback(HINTERNET, bool) override {}
  BOOL Close(HINTERNET h) override {
    closed.push_back(h);
    return TRUE;
  }
  void CloseDetached(HINTERNET a, HINTERNET b, HINTERNET c) override {
    for (HINTERNET h : {a, b, c})
      if (h) closed.push_back(h);
  }
  HINTERNET OpenRequest(HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR*, DWORD, DWORD_PTR context) override {
    ++requests;
    HINTERNET h = New();
    reqs_.push_back({h, Request{context}});
    return h;
  }
  BOOL SendRequestEx(HINTERNET h, INTERNET_BUFFERSW*, DWORD, DWORD_PTR) override { return Pending(h, 1, 0); }
  BOOL EndRequest(HINTERNET h, DWORD, DWORD_PTR) override { return Pending(h, 1, 0); }
  BOOL WriteFile(HINTERNET, LPCVOID, DWORD, LPDWORD) override { return FALSE; }
  BOOL ReadFileEx(HINTERNET h, INTERNET_BUFFERSA* b, DWORD, DWORD_PTR) override {
    if (answer.exhaustMemory) throw std::bad_alloc();
    Request& r = Find(h);
    size_t left = answer.body.size() - std::min(answer.body.size(), r.offset);
    size_t n = std::min<size_t>(answer.overDeliver ? kReadBufferSize : b->dwBufferLength, left);
    if (answer.failReadAt != std::string::npos && r.offset + n > answer.failReadAt)
      return Pending(h, 0, ERROR_INTERNET_CONNECTION_ABORTED);
    memcpy(b->lpvBuffer, answer.body.data() + r.offset, n);
    r.offset += n;
    b->dwBufferLength = static_cast<DWORD>(n);
    return TRUE;
  }
  BOOL QueryInfo(HINTERNET, DWORD level, LPVOID buffer, LPDWORD length) override {
    DWORD base = level & 0xFFFF;
    if (base == HTTP_QUERY_STATUS_CODE) {
      *static_cast<DWORD*>(buffer) = answer.status;
      return TRUE;
    }
    if (base == HTTP_QUERY_CONTENT_LENGTH && !answer.contentLength.empty()) return Text(answer.contentLength, buffer, length);
    if (base == HTTP_QUERY_VERSION) return Text(L"HTTP/1.1", buffer, length);
    if (base == HTTP_QUERY_ACCEPT_RANGES && answer.ranges) return Text(L"bytes", buffer, length);
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  BOOL SetOption(HINTERNET h, DWORD option, LPVOID value, DWORD) override {
    if (!h && option == INTERNET_OPTION_MAX_CONNS_PER_SERVER) {
      maxConns = *static_cast<DWORD*>(value);
      maxConnsSet.push_back(maxConns);
    }
    return TRUE;
  }
  BOOL SetOptionA(HINTERNET, DWORD, LPVOID, DWORD) override { return TRUE; }
  BOOL QueryOption(HINTERNET h, DWORD option, LPVOID value, LPDWORD) override {
    if (!h && option == INTERNET_OPTION_MAX_CONNS_PER_SERVER) {
      *static_cast<DWORD*>(value) = maxConns;
      return TRUE;
    }
    return FALSE;
  }
  BOOL GetLastResponseInfo(LPDWORD, LPWSTR buffer, LPDWORD) override {
    buffer[0] = 0;
    return TRUE;
  }
  BOOL CrackUrl(LPCWSTR url, DWORD length, DWORD flags, URL_COMPONENTSW* parts) override {
    return RealInet().CrackUrl(url, length, flags, parts);
  }
  HINTERNET FtpOpenFile(HINTERNET, LPCWSTR, DWORD, DWORD, DWORD_PTR) override { return nullptr; }
  DWORD FtpGetFileSize(HINTERNET, LPDWORD) override { return 0xFFFFFFFF; }
  BOOL FtpCommand(HINTERNET, BOOL, DWORD, LPCWSTR, DWORD_PTR, HINTERNET*) override { return FALSE; }
  BOOL ReadFile(HINTERNET, LPVOID, DWORD, LPDWORD) override { return FALSE; }

 private:
  std::vector<std::unique_ptr<int>> handles_;
  std::vector<std::pair<HINTERNET, Request>> reqs_;

  HINTERNET New() {
    handles_.emplace_back(new int(0));
    return handles_.back().get();
  }
  Request& Find(HINTERNET h) {
    for (auto& r : reqs_)
      if (r.first == h) return r.second;
    return reqs_.front().second;
  }
  // Completes the call through the status callback, as WinINet does for a
  // call that returned ERROR_IO_PENDING.
  BOOL Pending(HINTERNET h, DWORD_PTR result, DWORD error) {
    INTERNET_ASYNC_RESULT r = {result, error};
    EngineStatusCallback(h, Find(h).context, INTERNET_STATUS_REQUEST_COMPLETE, &r, sizeof(r));
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  static BOOL Text(const std::wstring& text, LPVOID buffer, LPDWORD length) {
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (*length < bytes) return FALSE;
    memcpy(buffer, text.c_str(), bytes);
    *length = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    return TRUE;
  }
};

struct ScriptedJob {
  FakeInet inet;
  std::unique_ptr<CDownload> job{new CDownload()};
  std::wstring path;
  std::vector<int> seen;

  ScriptedJob() {
    static int serial = 0;
    path = platform::TempDirectory() + L"qbdl_sm_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(++serial);
    job->Reset();
    job->m_pInet = &inet;
    job->m_nMaxConnections = 1;
    job->m_dwTimeLimit = 5000;
    download_internal::CopyCut(job->m_szUrl, kUrlChars, L"http://example.invalid/f.bin");
    download_internal::CopyCut(job->m_szFilePath, kPathBufferChars, path.c_str());
    job->m_pUserData = &seen;
    job->m_pfnCallback = [](CDownload*, DownloadStatus s, void* user) {
      static_cast<std::vector<int>*>(user)->push_back(s);
      return 1;
    };
  }
  ~ScriptedJob() { platform::RemoveFile(path); }

  DownloadStatus Go() {
    if (!job->Start()) return Idle;
    EXPECT_TRUE(job->Wait(30000));
    return job->m_eStatus;
  }
  std::string File() {
    platform::File f = platform::File::Open(path, platform::File::Access::Read);
    uint64_t size = 0;
    f.GetSize(&size);
    std::string data(static_cast<size_t>(size), '\0');
    size_t got = 0;
    if (size) f.ReadAt(0, &data[0], data.size(), &got);
    return data;
  }
};

std::string Body(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

TEST(StateMachine, SequentialDownloadCompletesWithTheNotificationOrder) {
  ScriptedJob run;
  run.inet.answer.body = Body(100000);
  run.inet.answer.contentLength = L"100000";
  EXPECT_EQ(run.Go(), Complete);
  EXPECT_EQ(run.File(), run.inet.answer.body);
  EXPECT_EQ(run.seen.front(), ConnectingToServer);
  EXPECT_EQ(run.seen.back(), Complete);
  EXPECT_TRUE(std::is_sorted(run.seen.begin(), run.seen.end()));
  EXPECT_EQ(std::count(run.seen.begin(), run.seen.end(), StartReceiving), 1);
  // The per-server limit is raised for the job and put back afterwards.
  EXPECT_EQ(run.inet.maxConnsSet, (std::vector<DWORD>{3, 2}));
}

TEST(StateMachine, FailedReadIsAnErrorNotAShortCompleteFile) {
  for (bool known : {true, false}) {
    ScriptedJob run;
    run.inet.answer.body = Body(100000);
    if (known) run.inet.answer.contentLength = L"100000";
    run.inet.answer.failReadAt = 70000;
    EXPECT_EQ(run.Go(), Error) << known;
    EXPECT_EQ(run.seen.back(), Error);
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
    EXPECT_EQ(run.Go(), Complete) << ranges;
    EXPECT_EQ(run.job->m_bRandomAccess, ranges);
    EXPECT_EQ(run.job->m_iReceivedContentLength, 40000);
    const std::string file = run.File();
    ASSERT_EQ(file.size(), 40000u) << ranges;
    EXPECT_TRUE(file == run.inet.answer.body.substr(0, 40000)) << ranges;
  }
}

TEST(StateMachine, ObserverSayingNoAtTheStartEndsTheRunWithoutNetwork) {
  ScriptedJob run;
  run.job->m_pfnCallback = [](CDownload*, DownloadStatus, void*) { return 0; };
  EXPECT_EQ(run.Go(), Error);
  EXPECT_EQ(run.inet.opens, 0);
  EXPECT_FALSE(platform::PathExists(run.path));
}

TEST(StateMachine, ObserverSayingNoOnProgressEndsTheRunAsError) {
  ScriptedJob run;
  run.inet.answer.body = Body(300000);
  run.inet.answer.contentLength = L"300000";
  run.job->m_pfnCallback = [](CDownload*, DownloadStatus s, void*) { return s == ReceivedData ? 0 : 1; };
  EXPECT_EQ(run.Go(), Error);
  EXPECT_LT(run.job->m_iReceivedContentLength, 300000);
}

TEST(StateMachine, MaxConnectionsAreClampedToTen) {
  ScriptedJob run;
  run.inet.answer.body = Body(8 * 1024 * 1024);
  run.inet.answer.contentLength = L"8388608";
  run.inet.answer.ranges = true;
  run.job->m_nMaxConnections = 20;
  run.job->m_dwTimeLimit = 0;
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
  EXPECT_EQ(run.Go(), Error);
  // The observer hears the end, the process-wide limit is given back, and
  // the target file is closed (it can be deleted).
  ASSERT_FALSE(run.seen.empty());
  EXPECT_EQ(run.seen.back(), Error);
  EXPECT_EQ(run.inet.maxConnsSet, (std::vector<DWORD>{3, 2}));
  EXPECT_TRUE(platform::RemoveFile(run.path));
}

TEST(StateMachine, StopEventEndsTheRunAsUserCancel) {
  ScriptedJob run;
  run.inet.answer.status = 503;  // retry timer armed: the run waits
  ASSERT_TRUE(run.job->Start());
  Sleep(300);
  run.job->Cancel();
  EXPECT_TRUE(run.job->Wait(5000));
  EXPECT_EQ(run.job->m_hThread, nullptr);
  EXPECT_EQ(run.job->m_hStopEvent, nullptr);
  EXPECT_EQ(run.job->m_eStatus, UserCancel);
  EXPECT_EQ(run.job->m_nRetries, 1u);
}

TEST(StateMachine, NoByteForTheStallLimitEndsTheRunAsUserCancel) {
  ScriptedJob run;
  run.inet.answer.status = 503;  // a retry in 10 s: nothing arrives before
  run.job->m_dwTimeLimit = 0;
  run.job->m_dwStallLimit = 700;
  DWORD start = GetTickCount();
  EXPECT_EQ(run.Go(), UserCancel);
  // Ended by the stall limit, long before the retry would have fired.
  EXPECT_LT(GetTickCount() - start, 8000u);
  EXPECT_EQ(run.job->m_nRetries, 1u);
  ASSERT_FALSE(run.seen.empty());
  EXPECT_EQ(run.seen.back(), UserCancel);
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
