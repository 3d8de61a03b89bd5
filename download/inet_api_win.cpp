// WinINet behind the engine's seam.
#include "download/inet_api.h"

#include <new>

#include "download/connection.h"
#include "download/engine.h"

// The engine's own descriptor is handed to WinINet as an INTERNET_BUFFERSA, so size and field
// offsets must agree. A mismatch stops the build here instead of corrupting memory during a read.
static_assert(sizeof(INTERNET_BUFFERSA) == sizeof(InetReadBuffers),
              "the read descriptor is filled in place by WinINet");
static_assert(offsetof(INTERNET_BUFFERSA, dwBufferLength) == offsetof(InetReadBuffers, dwBufferLength),
              "same layout as the platform's read descriptor");
static_assert(offsetof(INTERNET_BUFFERSA, lpvBuffer) == offsetof(InetReadBuffers, lpvBuffer),
              "same layout as the platform's read descriptor");

namespace {

// Adapts WinINet's calling convention and types to the engine's portable entry, which does the
// checking of the context.
void CALLBACK EngineCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information,
                             DWORD length) {
  EngineStatusCallback(handle, context, status, information, length);
}

// Takes the engine's place on a handle about to close, so that late notifications end here.
void CALLBACK IgnoreStatus(HINTERNET, DWORD_PTR, DWORD, LPVOID, DWORD) {}

// Runs on a pool thread and owns the array it is given. Handles close in array order, so a caller
// lists a request before the connection and session it belongs to. Empty places are skipped.
DWORD WINAPI CloseProc(void* arg) {
  HINTERNET* handles = static_cast<HINTERNET*>(arg);
  for (int i = 0; i < 3; ++i)
    if (handles[i]) InternetCloseHandle(handles[i]);
  delete[] handles;
  return 0;
}

class WinInet final : public InetApi {
 public:
  HINTERNET Open(LPCWSTR agent, DWORD accessType, DWORD flags) override {
    return InternetOpenW(agent, accessType, nullptr, nullptr, flags);
  }
  HINTERNET Connect(HINTERNET session, LPCWSTR host, INTERNET_PORT port, LPCWSTR user,
                    LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR context) override {
    return InternetConnectW(session, host, port, user, password, service, flags, context);
  }
  void InstallCallback(HINTERNET handle, bool engine) override {
    InternetSetStatusCallbackW(handle, engine ? EngineCallback : IgnoreStatus);
  }
  BOOL Close(HINTERNET handle) override { return InternetCloseHandle(handle); }
  void CloseDetached(HINTERNET first, HINTERNET second, HINTERNET third) override {
    HINTERNET* handles = new (std::nothrow) HINTERNET[3]{first, second, third};
    if (handles && QueueUserWorkItem(CloseProc, handles, WT_EXECUTELONGFUNCTION)) return;
    delete[] handles;
    for (HINTERNET h : {first, second, third})
      if (h) InternetCloseHandle(h);
  }
  HINTERNET OpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                        LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context) override {
    return HttpOpenRequestW(connect, verb, object, version, nullptr, acceptTypes, flags, context);
  }
  BOOL SendRequestEx(HINTERNET request, INTERNET_BUFFERSW* in, DWORD flags,
                     DWORD_PTR context) override {
    return HttpSendRequestExW(request, in, nullptr, flags, context);
  }
  BOOL EndRequest(HINTERNET request, DWORD flags, DWORD_PTR context) override {
    return HttpEndRequestW(request, nullptr, flags, context);
  }
  BOOL WriteFile(HINTERNET request, LPCVOID data, DWORD size, LPDWORD written) override {
    return InternetWriteFile(request, data, size, written);
  }
  BOOL ReadFileEx(HINTERNET request, INTERNET_BUFFERSA* buffers, DWORD flags,
                  DWORD_PTR context) override {
    return InternetReadFileExA(request, buffers, flags, context);
  }
  BOOL QueryDataAvailable(HINTERNET request, LPDWORD available, DWORD flags,
                          DWORD_PTR context) override {
    return InternetQueryDataAvailable(request, available, flags, context);
  }
  BOOL QueryInfo(HINTERNET request, DWORD level, LPVOID buffer, LPDWORD length) override {
    return HttpQueryInfoW(request, level, buffer, length, nullptr);
  }
  BOOL SetOption(HINTERNET handle, DWORD option, LPVOID value, DWORD length) override {
    return InternetSetOptionW(handle, option, value, length);
  }
  BOOL SetOptionA(HINTERNET handle, DWORD option, LPVOID value, DWORD length) override {
    return InternetSetOptionA(handle, option, value, length);
  }
  BOOL QueryOption(HINTERNET handle, DWORD option, LPVOID value, LPDWORD length) override {
    return InternetQueryOptionW(handle, option, value, length);
  }
  BOOL GetLastResponseInfo(LPDWORD error, LPWSTR buffer, LPDWORD length) override {
    return InternetGetLastResponseInfoW(error, buffer, length);
  }
  BOOL CrackUrl(LPCWSTR url, DWORD length, DWORD flags, URL_COMPONENTSW* parts) override {
    return InternetCrackUrlW(url, length, flags, parts);
  }
  HINTERNET FtpOpenFile(HINTERNET connect, LPCWSTR path, DWORD access, DWORD flags,
                        DWORD_PTR context) override {
    return ::FtpOpenFileW(connect, path, access, flags, context);
  }
  DWORD FtpGetFileSize(HINTERNET file, LPDWORD high) override { return ::FtpGetFileSize(file, high); }
  BOOL FtpCommand(HINTERNET connect, BOOL expectResponse, DWORD flags, LPCWSTR command,
                  DWORD_PTR context, HINTERNET* ftpCommand) override {
    return ::FtpCommandW(connect, expectResponse, flags, command, context, ftpCommand);
  }
  BOOL ReadFile(HINTERNET file, LPVOID buffer, DWORD size, LPDWORD read) override {
    return InternetReadFile(file, buffer, size, read);
  }
};

}  // namespace

InetApi& RealInet() {
  // Built on the first call, which C++ makes safe across threads, and shared by all callers from
  // then on.
  static WinInet inet;
  return inet;
}
