// WinINet's status callback: runs on WinINet's threads, touches only the
// live connection slot it is given, and signals that slot's event.
#include "download/download_engine.h"
#include "download/engine.h"
#include "download/ftp_engine.h"
#include "download/inet_api.h"
#include "download/connection_handles_win.h"

using download_internal::CopyCut;
using state_machine::KernelHandle;
using state_machine::IsFtp;

void EngineStatusCallback(void* /*handle*/, uintptr_t context, uint32_t status, void* information,
                          uint32_t /*length*/) {
  void* p = reinterpret_cast<void*>(context);
  const NotifiedJob notified(p);
  DownloadEngine* job = notified.get();
  if (!job) return;
  DownloadConnection* c = static_cast<DownloadConnection*>(p);
  switch (status) {
    case INTERNET_STATUS_RESPONSE_RECEIVED:
      if (IsFtp(c)) FtpEngine::OnResponseReceived(*job, c);
      return;
    case INTERNET_STATUS_REQUEST_COMPLETE: {
      HANDLE event = KernelHandle(c->hEvent);
      if (!event) return;
      if (information) {
        c->szLastResponse[0] = L'\0';
        DWORD error = 0, chars = kUrlChars;
        job->Inet().GetLastResponseInfo(&error, c->szLastResponse, &chars);
        c->szLastResponse[kUrlChars - 1] = L'\0';
        const INTERNET_ASYNC_RESULT* result = static_cast<const INTERNET_ASYNC_RESULT*>(information);
        c->dwAsyncResult = result->dwResult;
        c->dwAsyncError = result->dwError;
      }
      SetEvent(event);
      return;
    }
    case INTERNET_STATUS_REDIRECT:
      if (!IsFtp(c) && c->pszRedirect && information) {
        c->pszRedirect[0] = L'\0';
        // The callback installed by the wide API gets the URL as wide text.
        CopyCut(c->pszRedirect, kUrlChars, static_cast<const wchar_t*>(information));
      }
      return;
    default:
      return;
  }
}
