// The state handlers of a connection: the request, the judging of its
// answer, the reads and the end of a block or of the transfer.
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <string>

#include "download/download_engine.h"
#include "download/engine.h"
#include "download/ftp_engine.h"
#include "download/inet_api.h"
#include "download/metalink_engine.h"
#include "download/connection_handles_win.h"
#include "platform/codepage.h"

using download_internal::CopyCut;
using state_machine::KernelHandle;
using state_machine::InetHandle;
using state_machine::IsFtp;

namespace {

DWORD_PTR ContextOf(DownloadConnection* c) { return reinterpret_cast<DWORD_PTR>(c); }

// Resets the event before an asynchronous call. The outcome words are
// cleared too: a call that completes at once brings no notification, and a
// stale error word from an earlier call must not be read as its outcome.
void PrepareAsyncCall(DownloadConnection* c) {
  c->dwAsyncError = 0;
  c->dwAsyncResult = 0;
  ResetEvent(KernelHandle(c->hEvent));
}

}  // namespace

bool DownloadEngine::AfterAsyncCall(size_t index, bool ok) {
  DownloadConnection* c = m_connections[index];
  if (ok) {
    SetEvent(KernelHandle(c->hEvent));
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) return true;
  m_dwLastError = error;
  CloseConnection(index);
  return false;
}

// The request body, when the job has one (HTTP); the answer comes next.
bool DownloadEngine::WriteRequestBody(DownloadConnection* c) {
  if (!m_pBody) return true;
  PrepareAsyncCall(c);
  DWORD written = 0;
  if (Inet().WriteFile(InetHandle(c->hRequest), m_pBody, m_nBodyLength, &written)) {
    SetEvent(KernelHandle(c->hEvent));
    return true;
  }
  return GetLastError() == ERROR_IO_PENDING;
}

// HTTP ends the request, FTP opens the remote file; `next` judges the answer.
bool DownloadEngine::EndRequest(size_t index, ConnectionState next) {
  DownloadConnection* c = m_connections[index];
  PrepareAsyncCall(c);
  SetState(c, next);
  if (IsFtp(c)) return AfterAsyncCall(index, FtpEngine::OpenRemoteFile(*this, c));
  return AfterAsyncCall(index, Inet().EndRequest(InetHandle(c->hRequest), 0, ContextOf(c)) != FALSE);
}

// The request (HTTP) or the control connection (FTP) for the whole
// resource or for the connection's block.
bool DownloadEngine::StartRequest(size_t index, RequestFor what) {
  DownloadConnection* c = m_connections[index];
  SetState(c, what == RequestFor::Resource ? ConnectionState::StateSendBody : ConnectionState::StateSendRangeBody);
  PrepareAsyncCall(c);
  c->iRequestedEnd = -1;
  if (what == RequestFor::Block) {
    // The block went to another connection, or is gone, meanwhile.
    if (!c->pBlock || c->pBlock->bActive) {
      CloseConnection(index);
      return true;
    }
    // FTP restarts at an offset and has no end to name.
    if (m_bBoundedRanges && !IsFtp(c)) c->iRequestedEnd = c->pBlock->iEnd;
    c->iAnswerEnd = m_iContentLength - 1;
  } else {
    // Where the job's own URL is redirected to is kept.
    if (!c->bMirror) c->pszRedirect = m_szRedirectUrl;
    // A job that times its first connection times it on its first answer.
    if (m_bBoundedRanges && !IsFtp(c)) c->iRequestedEnd = kFirstRangeBytes - 1;
  }
  if (IsFtp(c)) {
    const bool connected = FtpEngine::StartConnection(*this, c);
    // WinINet under Wine makes the control connection within the call. A
    // block's connection that fails there drops out and leaves its block to
    // the connections that are running: the download goes on without it.
    if (!connected && what == RequestFor::Block && GetLastError() != ERROR_IO_PENDING) {
      EngineLog("Connection %u could not connect for its block.\n", static_cast<unsigned>(index));
      CloseConnection(index);
      return true;
    }
    return AfterAsyncCall(index, connected);
  }
  return AfterAsyncCall(index, SendRequest(c));
}

// FTP takes the control connection, HTTP writes the body; the answer is next.
bool DownloadEngine::SendBody(size_t index, RequestFor what) {
  DownloadConnection* c = m_connections[index];
  SetState(c, what == RequestFor::Resource ? ConnectionState::StateEndRequest : ConnectionState::StateEndRangeRequest);
  if (IsFtp(c)) return FtpEngine::TakeConnection(c) || RetryRequest(index, what);
  return WriteRequestBody(c);
}

// The request again in 10 s. When no retry can be set up, the request for
// the resource fails the run, since no other connection is there to carry
// on; a block's connection drops out and leaves its block to the others.
bool DownloadEngine::RetryRequest(size_t index, RequestFor what) {
  DownloadConnection* c = m_connections[index];
  SetState(c, what == RequestFor::Resource ? ConnectionState::StateOpen : ConnectionState::StateOpenRange);
  if (ScheduleRetry(index, true)) return true;
  CloseConnection(index);
  return what == RequestFor::Block;
}

bool DownloadEngine::OnStateOpen(size_t index) { return StartRequest(index, RequestFor::Resource); }

bool DownloadEngine::OnStateSendBody(size_t index) { return SendBody(index, RequestFor::Resource); }

bool DownloadEngine::OnStateEndRequest(size_t index) { return EndRequest(index, ConnectionState::StateCheckResponse); }

bool DownloadEngine::OnStateCheckResponse(size_t index) {
  DownloadConnection* c = m_connections[index];
  c->pszRedirect = nullptr;
  if (IsFtp(c)) {
    if (!FtpEngine::TakeFile(c)) {
      FtpEngine::NoteRefusedOpen(*this, c);
      return RetryRequest(index, RequestFor::Resource);
    }
    QueryContentLength(c);
    if (c->iContentLength != m_iContentLength || (m_bMetalink && !c->bRangesSupported))
      return RetryRequest(index, RequestFor::Resource);
    // Blocks need the size: a server that accepts a restart but names no
    // size is read from start to end.
    m_bRandomAccess = c->bRangesSupported && m_iContentLength >= 0;
    c->iAnswerEnd = m_iContentLength - 1;
    return AcceptFirstAnswer(index);
  }

  int32_t status = QueryStatusCode(c);
  m_nHttpStatus = status;
  QueryServerDate(c);
  c->pUrl->nLastStatus = status;
  // A bounded first request is answered by its range, or whole by a
  // server without ranges.
  const bool ranged = status == 206 && c->iRequestedEnd >= 0;
  if (status == 200 || ranged) {
    QueryFileName(c);
    if (ranged) {
      if (!TakeFirstRange(c)) return RetryRequest(index, RequestFor::Resource);
    } else {
      QueryContentLength(c);
      QueryRangeSupport(c);
      c->iAnswerEnd = c->iContentLength - 1;
    }
    QueryLastModified(c);
    QueryContentType(c);
    bool accepted = c->iContentLength == m_iContentLength && (!m_bMetalink || c->bRangesSupported);
    if (!accepted) return RetryRequest(index, RequestFor::Resource);
    if (m_iExpectedLength != 0 && m_iExpectedLength != c->iContentLength) {
      c->pUrl->bFailed = true;
      return CloseAndAdd(index, ConnectionState::StateOpen);
    }
    m_bRandomAccess = c->bRangesSupported;
    if (c->hRequest && IsMetalinkResponse(c)) {
      // The document is read as it comes: a part of it is no document.
      if (c->iAnswerEnd != m_iContentLength - 1) {
        CloseConnection(index);
        return false;
      }
      MetalinkEngine::EnterMetalinkMode(*this, c);
    }
  } else if (m_bMetalink) {
    return RetryRequest(index, RequestFor::Resource);
  } else if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    return FollowRedirect(index);
  } else if (status == 404) {
    m_nError = kDownloadErrorNotFound;
    c->pUrl->bFailed = true;
    return CloseAndAdd(index, ConnectionState::StateOpen);
  } else {
    return RetryRequest(index, RequestFor::Resource);
  }
  return AcceptFirstAnswer(index);
}

bool DownloadEngine::FollowRedirect(size_t index) {
  DownloadConnection* c = m_connections[index];
  wchar_t location[kUrlChars] = {};
  // The buffer's bytes less one, as it always was: a location of the
  // buffer's full 2083 characters does not fit and is not followed.
  DWORD length = sizeof(location) - 1;
  std::wstring target;
  UrlRecord next;
  if (Inet().QueryInfo(InetHandle(c->hRequest), HTTP_QUERY_LOCATION, location, &length))
    target = download_internal::ResolveLocation(c->pUrl->szScheme, c->pUrl->szHostName, c->pUrl->nPort,
                                                c->pUrl->szUrlPath, location);
  if (target.empty() || target.size() >= kUrlChars || !CrackUrl(target.c_str(), &next, false)) {
    CloseConnection(index);
    return false;
  }
  wchar_t shown[kUrlChars];
  download_internal::RedactUrl(target.c_str(), shown, kUrlChars);
  const std::string text = platform::WideToThreadAnsi(shown);
  std::string refusal;
  if (c->pUrl->nScheme == kSchemeHttps && next.nScheme != kSchemeHttps)
    refusal = "from https to another scheme";
  else if (m_redirects.size() >= static_cast<size_t>(kMaxRedirects))
    refusal = "more than " + std::to_string(kMaxRedirects) + " redirects";
  else if (target == m_szUrl || std::find(m_redirects.begin(), m_redirects.end(), target) != m_redirects.end())
    refusal = "a loop";
  if (!refusal.empty()) {
    EngineLog("Redirect to %s refused: %s.\n", text.c_str(), refusal.c_str());
    m_nError = kDownloadErrorRedirect;
    CloseConnection(index);
    return false;
  }
  m_redirects.push_back(target);
  EngineLog("Redirect %u to %s\n", static_cast<unsigned>(m_redirects.size()), text.c_str());
  const DWORD responseTime = c->pUrl->dwResponseTime;
  *c->pUrl = next;
  c->pUrl->dwResponseTime = responseTime;
  if (!c->bMirror) CopyCut(m_szRedirectUrl, kUrlChars, target.c_str());
  if (AddConnection(ConnectionState::StateOpen)) {
    CloseConnection(index);
    return true;
  }
  CloseConnection(index);
  return false;
}

bool DownloadEngine::AcceptFirstAnswer(size_t index) {
  DownloadConnection* c = m_connections[index];
  if (c->pUrl->dwResponseTime == kResponseTimeTrying) c->pUrl->dwResponseTime = GetTickCount() - c->dwCreated;
  if (!OnStatus(DownloadStatus::ConnectedToServer, c->hRequest) || !OnStatus(DownloadStatus::CreatingFile)) return false;
  if (!OpenTargetFile()) {
    CloseConnection(index);
    return false;
  }
  if (!OnStatus(DownloadStatus::FileCreated)) return false;

  if (m_bRandomAccess) {
    if (m_iReceivedContentLength == m_iContentLength) {
      CloseConnection(index);
      SetStatus(DownloadStatus::Complete);
      return true;
    }
    DWORD timeout = 20000;
    Inet().SetOption(InetHandle(c->hRequest), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
    if (!AssignBlock(c, nullptr)) {
      CloseConnection(index);
      return true;
    }
    if (c->pBlock->iStart == 0) {
      c->pBlock->bActive = 1;
      SetState(c, ConnectionState::StateRead);
    } else if (m_dwFirstRetryDelay != 0) {
      // This answer starts at 0 and its block elsewhere (a resumed file):
      // the block's request goes at once (the event is still signalled).
      CloseHandles(c, ConnectionHandles::Request);
      SetState(c, ConnectionState::StateOpenRange);
    } else {
      // This answer starts at 0; the block is fetched by a range request.
      SetState(c, ConnectionState::StateOpenRange);
      ScheduleRetry(index, false);
    }
    // The other connections open at once. A first answer cannot show
    // whether they will be needed: a server that lets each answer send its
    // first second's worth at once before it holds a rate per connection
    // (nginx's limit_rate) shows the rate only after a second, by which
    // time one connection has the rest in flight; and where one connection
    // would be fast enough, under Wine the others cost no time that shows
    // (8 MiB from 127.0.0.1: 0.050 s over one, 0.057 s over four).
    if (!m_bMetalink) FillConnections(ConnectionState::StateOpenRange, 1);
    return OnStatus(DownloadStatus::StartReceiving) != 0;
  }
  if (!OnStatus(DownloadStatus::StartReceiving)) return false;
  SetState(c, ConnectionState::StateRead);
  return true;
}

bool DownloadEngine::OnStateOpenRange(size_t index) { return StartRequest(index, RequestFor::Block); }

bool DownloadEngine::OnStateSendRangeBody(size_t index) { return SendBody(index, RequestFor::Block); }

bool DownloadEngine::OnStateEndRangeRequest(size_t index) {
  return EndRequest(index, ConnectionState::StateCheckRangeResponse);
}

bool DownloadEngine::OnStateCheckRangeResponse(size_t index) {
  DownloadConnection* c = m_connections[index];
  auto drop = [&] {
    if (m_bRandomAccess) ExtendReceiveTimeouts();
    CloseConnection(index);
    return true;
  };
  auto retry = [&] {
    SetState(c, ConnectionState::StateOpenRange);
    if (ScheduleRetry(index, true)) return true;
    return drop();
  };
  if (!c->pBlock) {
    // Its block was finished by another connection meanwhile.
    CloseConnection(index);
    return true;
  }
  if (IsFtp(c)) return FtpEngine::TakeBlockFile(c) ? AcceptRangeAnswer(index) : retry();
  int32_t status = QueryStatusCode(c);
  c->pUrl->nLastStatus = status;
  if (c->dwAsyncError == 0 && status == 206) {
    if (m_iContentLength == -1) return drop();
    int64_t full = 0;
    if (!RangeAnswerSize(c, &full)) {
      CloseConnection(index);
      return true;
    }
    if (m_iExpectedLength != 0 && m_iExpectedLength != full) {
      c->pUrl->bFailed = true;
      return CloseAndAdd(index, ConnectionState::StateOpenRange);
    }
    if (full != m_iContentLength) {
      CloseConnection(index);
      return true;
    }
  } else if (status == 500) {
    return retry();
  } else if (status == 404) {
    c->pUrl->bFailed = true;
    return CloseAndAdd(index, ConnectionState::StateOpenRange);
  } else {
    return drop();
  }
  return AcceptRangeAnswer(index);
}

bool DownloadEngine::RangeAnswerSize(DownloadConnection* c, int64_t* full) {
  if (!QueryContentLength(c) || c->iContentLength == -1) return false;
  int64_t first = 0, last = 0, total = 0;
  if (c->iRequestedEnd >= 0 && QueryContentRange(c, &first, &last, &total)) {
    // A bounded request is answered by exactly the range it named.
    if (first != c->pBlock->iStart || last != c->iRequestedEnd || c->iContentLength != last - first + 1)
      return false;
    c->iAnswerEnd = last;
    *full = total;
    return true;
  }
  // An answer without its range runs from the block's start to the end.
  *full = c->pBlock->iStart + c->iContentLength;
  return true;
}

bool DownloadEngine::TakeFirstRange(DownloadConnection* c) {
  int64_t first = 0, last = 0, total = 0;
  if (!QueryContentRange(c, &first, &last, &total) || first != 0 ||
      last != (c->iRequestedEnd < total ? c->iRequestedEnd : total - 1))
    return false;
  c->iContentLength = total;
  if (m_iContentLength == -1) m_iContentLength = total;
  c->bRangesSupported = true;
  c->iAnswerEnd = last;
  return true;
}

bool DownloadEngine::AcceptRangeAnswer(size_t index) {
  DownloadConnection* c = m_connections[index];
  if (c->pUrl->dwResponseTime == kResponseTimeTrying) c->pUrl->dwResponseTime = GetTickCount() - c->dwCreated;
  if (m_bRandomAccess) {
    DWORD timeout = 20000;
    Inet().SetOption(InetHandle(c->hRequest), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
  }
  if (c->pBlock->bActive) {
    CloseConnection(index);
    return true;
  }
  c->pBlock->bActive = 1;
  SetState(c, ConnectionState::StateRead);
  return true;
}

bool DownloadEngine::OnStateRead(size_t index) {
  DownloadConnection* c = m_connections[index];
  memset(&c->readBuffers, 0, sizeof(c->readBuffers));
  c->readBuffers.dwStructSize = sizeof(c->readBuffers);
  c->readBuffers.lpvBuffer = c->buffer;
  // A job with a stall limit starts small: on a slow link a piece lands
  // (and counts against the limit) only once it is full.
  uint32_t size = c->nReadSize ? c->nReadSize : m_dwStallLimit ? kTrickleReadSize : kMinReadSize;
  c->readBuffers.dwBufferLength = size;
  if (c->pBlock) {
    // No read goes past the block or past what the answer carries.
    int64_t left = MissingBytes(*c->pBlock);
    const int64_t carried = c->iAnswerEnd + 1 - (c->pBlock->iStart + c->pBlock->iReceived);
    if (carried < left) left = carried;
    if (left <= static_cast<int64_t>(size)) c->readBuffers.dwBufferLength = static_cast<uint32_t>(left);
  } else if (m_iContentLength != -1) {
    uint64_t left = static_cast<uint64_t>(m_iContentLength - m_iReceivedContentLength);
    if (left <= size) c->readBuffers.dwBufferLength = static_cast<uint32_t>(left);
  }
  c->nReadSize = size;
  c->dwReadStart = GetTickCount();
  if (m_bEventKnownReset) {
    // Only calls that completed at once came since the last reset, and
    // those bring no notification: the event is still reset.
    c->dwAsyncError = 0;
    c->dwAsyncResult = 0;
  } else {
    PrepareAsyncCall(c);
  }
  if (!IsFtp(c) && size <= kTrickleReadSize) {
    // A slow link's read asks only for what has arrived: a read returns
    // once its piece is full, so on a trickle even a small piece would land
    // (and count against the stall limit) long after its first bytes.
    c->dwAvailable = 0;
    if (!Inet().QueryDataAvailable(InetHandle(c->hRequest), reinterpret_cast<DWORD*>(&c->dwAvailable), 0,
                                   ContextOf(c))) {
      if (GetLastError() != ERROR_IO_PENDING) {
        CloseConnection(index);
        return false;
      }
      // Nothing yet: the completion signals the event, and this state
      // asks again.
      return true;
    }
    if (c->dwAvailable != 0 && c->dwAvailable < c->readBuffers.dwBufferLength)
      c->readBuffers.dwBufferLength = c->dwAvailable;
  }
  SetState(c, ConnectionState::StateReadDone);
  bool completed = IsFtp(c) ? FtpEngine::StartRead(*this, c)
                            : Inet().ReadFileEx(InetHandle(c->hRequest), reinterpret_cast<INTERNET_BUFFERSA*>(&c->readBuffers),
                                                IRF_ASYNC, ContextOf(c)) != FALSE;
  if (completed) {
    // Completed at once: Run handles the data without a round through the
    // wait (the event stays reset until then).
    m_bCompletedInline = true;
    return true;
  }
  if (GetLastError() == ERROR_IO_PENDING) return true;
  CloseConnection(index);
  return false;
}

bool DownloadEngine::OnStateReadDone(size_t index) {
  DownloadConnection* c = m_connections[index];
  uint32_t n = c->readBuffers.dwBufferLength;
  bool failed = c->dwAsyncError != 0;
  if (IsFtp(c)) FtpEngine::ReadOutcome(c, &n, &failed);
  c->nReadSize = NextReadSize(c->nReadSize, n, GetTickCount() - c->dwReadStart);
  if (!failed) {
    if (!WriteData(c)) {
      CloseConnection(index);
      return false;
    }
    m_nBytesSinceSample += n;
    DWORD now = GetTickCount();
    if (n) {
      m_dwLastData = now;
      c->nRetriesInRow = 0;
    }
    if (now - m_dwLastProgress > 1000) {
      m_dwLastProgress = now;
      if (!OnStatus(DownloadStatus::ReceivedData)) return false;
    }
  }
  if (m_bRandomAccess) {
    DownloadBlock* b = c->pBlock;
    if (n == 0 || failed) {
      if (b) {
        b->bActive = 0;
        b->iStart += b->iReceived;
        b->iReceived = 0;
      }
      SetState(c, ConnectionState::StateOpenRange);
      ScheduleRetry(index, true);
      return true;
    }
    if (b && b->iEnd - b->iStart + 1 == b->iReceived) {
      SetState(c, ConnectionState::StateFinished);
      return OnStatus(DownloadStatus::ReceivedData) != 0;
    }
    if (b && b->iStart + b->iReceived > c->iAnswerEnd) {
      // The answer is read to its end and its block goes on: the rest is
      // asked for at once (the event is still signalled).
      b->bActive = 0;
      b->iStart += b->iReceived;
      b->iReceived = 0;
      CloseHandles(c, ConnectionHandles::Request);
      SetState(c, ConnectionState::StateOpenRange);
      return true;
    }
    SetState(c, ConnectionState::StateRead);
    return true;
  }
  if (failed) {
    // A broken body must not end as a complete download.
    CloseConnection(index);
    return false;
  }
  if (n == 0 || (m_iContentLength != -1 && m_iReceivedContentLength == m_iContentLength))
    SetState(c, ConnectionState::StateFinished);
  else
    SetState(c, ConnectionState::StateRead);
  return true;
}

bool DownloadEngine::OnStateFinished(size_t index) {
  DownloadConnection* c = m_connections[index];
  if (m_bRandomAccess) {
    int64_t end = c->pBlock ? c->pBlock->iEnd : -1;
    ReleaseBlock(c);
    // Reading on into the next block is right only where the stream stands
    // at its first byte; after a cut piece, or at the end of what the
    // answer carries, the next block needs a request.
    bool streamAtNext = !c->bStreamPastBlock && end < c->iAnswerEnd;
    c->bStreamPastBlock = false;
    if (AssignBlock(c, streamAtNext ? &end : nullptr)) {
      if (streamAtNext && c->pBlock->iStart == end + 1) {
        c->pBlock->bActive = 1;
        SetState(c, ConnectionState::StateRead);
      } else {
        CloseHandles(c, ConnectionHandles::Request);
        SetState(c, ConnectionState::StateOpenRange);
      }
      return true;
    }
    if (m_iReceivedContentLength == m_iContentLength) {
      CloseConnection(index);
      SetStatus(DownloadStatus::Complete);
      CloseAllConnections();
    } else {
      CloseConnection(index);
    }
    return true;
  }
  // The Metalink document is in: on to its mirrors.
  if (m_bMetalink) return MetalinkEngine::CompleteMetalink(*this);
  if (m_iContentLength != -1 && m_iReceivedContentLength < m_iContentLength) {
    // The server closed the body before the size it announced.
    CloseConnection(index);
    return false;
  }
  EngineLog("Complete: the body is in, to its announced size or its end.\n");
  SetStatus(DownloadStatus::Complete);
  CloseConnection(index);
  return true;
}
