#include "download/ftp_engine.h"

#include <string.h>
#include <wchar.h>

#include <memory>
#include <string>

#include "download/ftp_reply.h"
#include "download/inet_api.h"

namespace {

HINTERNET InetHandle(void* h) { return static_cast<HINTERNET>(h); }

}  // namespace

// The decoded path of the remote file. The job's own URL (or the FTP
// Location an HTTP answer redirected it to) gives it; a mirror connection
// opens its mirror's path, since the job's URL names the Metalink document.
bool FtpEngine::RemotePath(DownloadEngine& job, DownloadConnection* c, UrlRecord* record) {
  std::wstring source;
  if (c->bMirror) {
    source = std::wstring(L"ftp://") + L"h" + c->pUrl->szUrlPath + c->pUrl->szExtraInfo;
  } else {
    source = job.CurrentUrl();
  }
  if (!job.CrackUrl(source.c_str(), record, true)) return false;
  // The path goes into a command line of the control connection.
  return ftp::IsSafePath(record->szUrlPath);
}

// The size through "SIZE path" on a synchronous side connection to the same
// server. The job's own control connection is busy with the transfer by the
// time the size is asked for, and a server answers no command there until
// the transfer has ended.
bool FtpEngine::SizeFromServer(DownloadEngine& job, DownloadConnection* c, int64_t* size) {
  std::unique_ptr<UrlRecord> record(new UrlRecord());
  if (!RemotePath(job, c, record.get())) return false;
  InetApi& inet = job.Inet();
  HINTERNET session = InetHandle(job.OpenInternet(0));
  if (!session) return false;
  DWORD timeout = 15000;
  inet.SetOption(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
  inet.SetOption(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
  bool ok = false;
  HINTERNET connect = InetHandle(job.ConnectTo(session, *c->pUrl, 0));
  if (connect) {
    // Servers may refuse SIZE in ASCII mode.
    inet.FtpCommand(connect, FALSE, FTP_TRANSFER_TYPE_BINARY, L"TYPE I", 0, nullptr);
    std::wstring command = ftp::SizeCommand(record->szUrlPath);
    inet.FtpCommand(connect, FALSE, FTP_TRANSFER_TYPE_BINARY, command.c_str(), 0, nullptr);
    std::unique_ptr<wchar_t[]> reply(new wchar_t[kUrlChars]());
    DWORD error = 0, chars = kUrlChars;
    if (inet.GetLastResponseInfo(&error, reply.get(), &chars)) {
      reply[kUrlChars - 1] = L'\0';
      ok = ftp::ParseSizeReply(reply.get(), size);
    }
    inet.Close(connect);
  }
  inet.Close(session);
  return ok;
}

bool FtpEngine::StartConnection(DownloadEngine& job, DownloadConnection* c) {
  // A block connection that moves on to a block further away comes back
  // here with its old control connection still open.
  job.CloseHandles(c, ConnectionHandles::All);
  // Each control connection learns afresh whether its restart was accepted.
  c->bRangesSupported = false;
  SetLastError(0);
  if (!job.OpenSession(c)) return false;
  // Connected at once: no notification will bring the handle.
  c->dwAsyncError = 0;
  c->dwAsyncResult = reinterpret_cast<uintptr_t>(c->hConnect);
  return true;
}

bool FtpEngine::TakeConnection(DownloadConnection* c) {
  if (c->dwAsyncError != 0 || c->dwAsyncResult == 0) return false;
  c->hConnect = reinterpret_cast<void*>(c->dwAsyncResult);
  return true;
}

bool FtpEngine::OpenRemoteFile(DownloadEngine& job, DownloadConnection* c) {
  std::unique_ptr<UrlRecord> record(new UrlRecord());
  if (!RemotePath(job, c, record.get())) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return false;
  }
  SetLastError(0);
  HINTERNET file = job.Inet().FtpOpenFile(InetHandle(c->hConnect), record->szUrlPath, GENERIC_READ,
                                          FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD,
                                          reinterpret_cast<DWORD_PTR>(c));
  if (file) {
    c->hRequest = file;
    c->dwAsyncError = 0;
    c->dwAsyncResult = reinterpret_cast<uintptr_t>(file);
    return true;
  }
  // Wine reports an asynchronous open with a last error of 0.
  if (GetLastError() == 0) SetLastError(ERROR_IO_PENDING);
  return false;
}

bool FtpEngine::TakeFile(DownloadConnection* c) {
  if (c->dwAsyncError != 0 || c->dwAsyncResult == 0) return false;
  c->hRequest = reinterpret_cast<void*>(c->dwAsyncResult);
  return true;
}

bool FtpEngine::TakeBlockFile(DownloadConnection* c) {
  // A server that refused the restart sends the file from its start, which
  // must not be written at the block's offset.
  return TakeFile(c) && c->bRangesSupported;
}

void FtpEngine::NoteRefusedOpen(DownloadEngine& job, DownloadConnection* c) {
  if (ftp::RefusedDataConnection(c->szLastResponse)) job.UsePassiveTransfers(c);
}

bool FtpEngine::QuerySize(DownloadEngine& job, DownloadConnection* c, int64_t* size) {
  DWORD high = 0;
  DWORD low = job.Inet().FtpGetFileSize(InetHandle(c->hRequest), &high);
  if (low == 0xFFFFFFFF) return false;
  int64_t value = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
  // Wine's FtpGetFileSize gives 0 whatever the file; ask the server. An
  // empty file gives 0 from the server as well. Without an answer the size
  // stays unknown: taken as 0, the transfer would end at once and an empty
  // file would pass for the whole one.
  if (value == 0 && !SizeFromServer(job, c, &value)) return false;
  *size = value;
  return true;
}

bool FtpEngine::StartRead(DownloadEngine& job, DownloadConnection* c) {
  // The count goes into the descriptor, which outlives a read that
  // completes later.
  static_assert(sizeof(c->readBuffers.dwBufferLength) == sizeof(DWORD), "a DWORD count");
  DWORD want = c->readBuffers.dwBufferLength;
  LPDWORD read = reinterpret_cast<LPDWORD>(&c->readBuffers.dwBufferLength);
  if (job.Inet().ReadFile(InetHandle(c->hRequest), c->buffer, want, read)) {
    // Data was there at once (always so under Wine): record the outcome as
    // the notification would have.
    c->dwAsyncResult = TRUE;
    c->dwAsyncError = c->readBuffers.dwBufferLength;
    return true;
  }
  return false;
}

void FtpEngine::ReadOutcome(DownloadConnection* c, uint32_t* bytes, bool* failed) {
  *failed = c->dwAsyncResult == 0;
  *bytes = *failed ? 0 : c->dwAsyncError;
  if (*bytes > kReadBufferSize) *bytes = kReadBufferSize;
  c->readBuffers.dwBufferLength = *bytes;
}

void FtpEngine::OnResponseReceived(DownloadEngine& job, DownloadConnection* c) {
  wchar_t text[kUrlChars];
  text[0] = L'\0';
  DWORD error = 0, chars = kUrlChars;
  if (!job.Inet().GetLastResponseInfo(&error, text, &chars)) return;
  text[kUrlChars - 1] = L'\0';
  bool opening = c->eState == ConnectionState::StateCheckResponse || c->eState == ConnectionState::StateCheckRangeResponse;
  switch (ftp::DecideRest(opening, text)) {
    case ftp::RestAction::RangesSupported:
      c->bRangesSupported = true;
      return;
    case ftp::RestAction::SendRest: {
      std::wstring command = ftp::RestCommand(c->pBlock != nullptr, c->pBlock ? c->pBlock->iStart : 0);
      job.Inet().FtpCommand(InetHandle(c->hConnect), FALSE, FTP_TRANSFER_TYPE_ASCII, command.c_str(), 0, nullptr);
      return;
    }
    case ftp::RestAction::None:
      return;
  }
}
