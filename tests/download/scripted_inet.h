// A scripted stand-in for WinINet and a job wired to it, for the state
// machine's tests: cases that a real server cannot produce on demand.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "download/download_engine.h"
#include "download/engine.h"
#include "download/inet_api.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tests/download/engine_test_job.h"

namespace scripted_inet {

// One scripted server answer.
struct Answer {
  DWORD status = 200;
  std::wstring contentLength;  // empty: no header
  std::string body;
  std::wstring location;     // Location header, when not empty
  std::wstring contentType;  // Content-Type header, when not empty
  // Served from the request's "Range: bytes=N-" on (to M with
  // "bytes=N-M"), with the length of what is served as its Content-Length
  // and, for a 206, that range in its Content-Range.
  bool fromRange = false;
  std::wstring contentRange;  // the Content-Range as given, when not empty
  // Else made from the served range (first, last, size) by this, when set.
  std::wstring (*contentRangeOf)(size_t first, size_t last, size_t size) = nullptr;
  bool noContentRange = false;
  // With fromRange: served from this many bytes after (or, negative,
  // before) the asked start, with a Content-Range and a Content-Length
  // that say so truthfully.
  long long startShift = 0;
  size_t failReadAt = std::string::npos;  // the read that reaches it fails
  bool ranges = false;
  bool overDeliver = false;  // fill the whole read buffer, whatever was asked
  bool exhaustMemory = false;  // a read throws as a failed allocation does
  DWORD readDelayMs = 0;         // each read takes this long: a slow link
};

// The answers go per request: the n-th request (counted from 0) gets
// script[n], and one beyond the script gets `answer`. A handle the stand-in
// never gave out fails the call, and is counted.
class FakeInet final : public InetApi {
 public:
  Answer answer;
  std::vector<Answer> script;
  int requests = 0;
  int unknownHandles = 0;
  int opens = 0;
  std::vector<HINTERNET> closed;
  DWORD maxConns = 2;
  std::vector<DWORD> maxConnsSet;

  struct Request {
    DWORD_PTR context;
    Answer answer;
    size_t offset = 0;
    size_t end = std::string::npos;  // served up to here, exclusive
    std::wstring range;              // the request's Range value, or empty
    size_t served = 0;               // bytes that reads delivered
    size_t drained = 0;              // bytes left unread when it was closed
  };
  // Every request so far, in order, without the answers' bodies.
  std::vector<Request> Requests() const {
    std::vector<Request> out;
    for (const auto& r : reqs_) {
      Request summary;
      summary.context = r.second.context;
      summary.offset = r.second.offset;
      summary.end = r.second.end;
      summary.range = r.second.range;
      summary.served = r.second.served;
      summary.drained = r.second.drained;
      out.push_back(summary);
    }
    return out;
  }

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
  // WinINet under Wine reads what is left of an answer when its request is
  // closed; the stand-in counts it.
  void CloseDetached(HINTERNET a, HINTERNET b, HINTERNET c) override {
    for (HINTERNET h : {a, b, c})
      if (h) closed.push_back(h);
    for (auto& r : reqs_)
      if (r.first == a) {
        r.second.drained += Left(r.second);
        r.second.offset += Left(r.second);
      }
  }
  HINTERNET OpenRequest(HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR*, DWORD, DWORD_PTR context) override {
    size_t n = static_cast<size_t>(requests++);
    HINTERNET h = New();
    Request r;
    r.context = context;
    r.answer = n < script.size() ? script[n] : answer;
    reqs_.push_back({h, std::move(r)});
    return h;
  }
  BOOL SendRequestEx(HINTERNET h, INTERNET_BUFFERSW* in, DWORD, DWORD_PTR) override {
    Request* r = Find(h);
    if (!r) return FALSE;
    static const wchar_t kRange[] = L"Range: bytes=";
    const wchar_t* range = in && in->lpcszHeader ? wcsstr(in->lpcszHeader, kRange) : nullptr;
    if (range) {
      const wchar_t* value = range + wcslen(kRange);
      r->range.assign(value, wcscspn(value, L"\r"));
    }
    if (range && r->answer.fromRange) {
      Answer& a = r->answer;
      const wchar_t* dash = wcschr(range, L'-');
      const long long asked = _wtoi64(range + wcslen(kRange));
      r->offset = static_cast<size_t>(asked + a.startShift < 0 ? 0 : asked + a.startShift);
      if (dash && iswdigit(dash[1])) r->end = static_cast<size_t>(_wtoi64(dash + 1)) + 1;
      a.contentLength = std::to_wstring(Left(*r));
      if (a.status == 206 && a.contentRange.empty() && Left(*r)) {
        size_t last = r->offset + Left(*r) - 1;
        a.contentRange = a.contentRangeOf ? a.contentRangeOf(r->offset, last, a.body.size())
                                          : L"bytes " + std::to_wstring(r->offset) + L"-" +
                                                std::to_wstring(last) + L"/" + std::to_wstring(a.body.size());
      }
    }
    return Pending(h, 1, 0);
  }
  BOOL EndRequest(HINTERNET h, DWORD, DWORD_PTR) override { return Pending(h, 1, 0); }
  BOOL WriteFile(HINTERNET, LPCVOID, DWORD, LPDWORD) override { return FALSE; }
  BOOL ReadFileEx(HINTERNET h, INTERNET_BUFFERSA* b, DWORD, DWORD_PTR) override {
    Request* found = Find(h);
    if (!found) return FALSE;
    Request& r = *found;
    const Answer& a = r.answer;
    if (a.exhaustMemory) throw std::bad_alloc();
    if (a.readDelayMs) Sleep(a.readDelayMs);
    size_t left = Left(r);
    size_t n = std::min<size_t>(a.overDeliver ? kReadBufferSize : b->dwBufferLength, left);
    if (a.failReadAt != std::string::npos && r.offset + n > a.failReadAt)
      return Pending(h, 0, ERROR_INTERNET_CONNECTION_ABORTED);
    memcpy(b->lpvBuffer, a.body.data() + r.offset, n);
    r.offset += n;
    r.served += n;
    b->dwBufferLength = static_cast<DWORD>(n);
    return TRUE;
  }
  BOOL QueryDataAvailable(HINTERNET h, LPDWORD available, DWORD, DWORD_PTR) override {
    Request* found = Find(h);
    if (!found) return FALSE;
    *available = static_cast<DWORD>(std::min<size_t>(Left(*found), 0xFFFFFFFF));
    return TRUE;
  }
  BOOL QueryInfo(HINTERNET h, DWORD level, LPVOID buffer, LPDWORD length) override {
    Request* r = Find(h);
    if (!r) return FALSE;
    const Answer& a = r->answer;
    DWORD base = level & 0xFFFF;
    if (base == HTTP_QUERY_STATUS_CODE) {
      *static_cast<DWORD*>(buffer) = a.status;
      return TRUE;
    }
    if (base == HTTP_QUERY_CONTENT_LENGTH && !a.contentLength.empty()) return Text(a.contentLength, buffer, length);
    if (base == HTTP_QUERY_VERSION) return Text(L"HTTP/1.1", buffer, length);
    if (base == HTTP_QUERY_ACCEPT_RANGES && a.ranges) return Text(L"bytes", buffer, length);
    if (base == HTTP_QUERY_LOCATION && !a.location.empty()) return Text(a.location, buffer, length);
    if (base == HTTP_QUERY_CONTENT_TYPE && !a.contentType.empty()) return Text(a.contentType, buffer, length);
    if (base == HTTP_QUERY_CONTENT_RANGE && !a.contentRange.empty() && !a.noContentRange)
      return Text(a.contentRange, buffer, length);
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
  // A deque: a new request moves none of the others (and their bodies).
  std::deque<std::pair<HINTERNET, Request>> reqs_;

  static size_t Left(const Request& r) {
    return std::min(r.end, r.answer.body.size()) - std::min(r.end, std::min(r.answer.body.size(), r.offset));
  }
  HINTERNET New() {
    handles_.emplace_back(new int(0));
    return handles_.back().get();
  }
  Request* Find(HINTERNET h) {
    for (auto& r : reqs_)
      if (r.first == h) return &r.second;
    ++unknownHandles;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Completes the call through the status callback, as WinINet does for a
  // call that returned ERROR_IO_PENDING.
  BOOL Pending(HINTERNET h, DWORD_PTR result, DWORD error) {
    Request* request = Find(h);
    if (!request) return FALSE;
    INTERNET_ASYNC_RESULT r = {result, error};
    EngineStatusCallback(h, request->context, INTERNET_STATUS_REQUEST_COMPLETE, &r, sizeof(r));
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
  std::unique_ptr<EngineTestJob> job{new EngineTestJob()};
  DownloadOptions options;  // what Start hands the job
  std::wstring path;
  std::vector<DownloadStatus> seen;

  ScriptedJob() {
    static int serial = 0;
    path = platform::TempDirectory() + L"qbdl_sm_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(++serial);
    options.inet = &inet;
    options.maxConnections = 1;
    options.timeLimitMs = 5000;
    options.url = L"http://example.invalid/f.bin";
    options.filePath = path;
    options.userData = &seen;
    options.callback = [](CDownload*, DownloadStatus s, void* user) {
      static_cast<std::vector<DownloadStatus>*>(user)->push_back(s);
      return 1;
    };
  }
  ~ScriptedJob() {
    EXPECT_EQ(inet.unknownHandles, 0);
    platform::RemoveFile(path);
  }

  bool Start() { return job->Start(std::move(options)); }
  DownloadStatus Go() {
    if (!Start()) return DownloadStatus::Idle;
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

inline std::string Body(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

}  // namespace scripted_inet
