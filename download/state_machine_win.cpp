// The event loop of a job and the state machine of its connections. One
// thread drives every connection; WinINet's status callback records the
// outcome of an asynchronous call in the connection and signals its event.
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "download/download.h"
#include "download/engine.h"
#include "download/ftp_engine.h"
#include "download/inet_api.h"
#include "download/metalink_engine.h"
#include "download/metalink_walk.h"

using download_internal::CopyCut;

namespace {

HINTERNET H(void* h) { return static_cast<HINTERNET>(h); }
HANDLE E(void* h) { return static_cast<HANDLE>(h); }
DWORD_PTR Ctx(DownloadConnection* c) { return reinterpret_cast<DWORD_PTR>(c); }
long long D(int64_t v) { return static_cast<long long>(v); }
bool IsFtp(const DownloadConnection* c) { return c->pUrl && c->pUrl->nScheme == kSchemeFtp; }

// Resets the event before an asynchronous call. The outcome words are
// cleared too: a call that completes at once brings no notification, and a
// stale error word from an earlier call must not be read as its outcome.
void Arm(DownloadConnection* c) {
  c->dwAsyncError = 0;
  c->dwAsyncResult = 0;
  ResetEvent(E(c->hEvent));
}

}  // namespace

// Drops only the request handle; hConnect and hSession stay open, so the next request of this
// connection can reuse them. The callback is taken off before the handle is handed over for
// closing, so that its closing does not report into this slot. A null handle makes the call a
// no-op.
void CDownload::CloseRequest(DownloadConnection* c) {
  if (!c->hRequest) return;
  Inet().InstallCallback(H(c->hRequest), false);
  Inet().CloseDetached(H(c->hRequest), nullptr, nullptr);
  c->hRequest = nullptr;
}

// Records which handler runs at the next wake-up but wakes nothing. A handler that changes the
// state without starting a call relies on the event still being signalled: it is a manual-reset
// event, so the next wait returns at once and runs the new state.
void CDownload::SetState(DownloadConnection* c, int32_t state) { c->eState = state; }

// Turns the result of a WinINet call into the handler's result. A call that completed at once
// brings no notification, so the event is signalled here; a pending one is signalled later by
// EngineStatusCallback. On any other error the connection is closed, its slot is cleared, and the
// false returned ends the run. The last error must still be that of the call, so nothing may come
// between the two.
bool CDownload::AfterAsyncCall(size_t index, bool ok) {
  DownloadConnection* c = m_connections[index];
  if (ok) {
    SetEvent(E(c->hEvent));
    return true;
  }
  if (GetLastError() == ERROR_IO_PENDING) return true;
  CloseConnection(index);
  return false;
}

// Each pass checks the limits, waits for the stop event or one connection, refreshes the speed
// figures and then runs the handler of that connection's state. It returns when the list is empty,
// a limit passes, the stop event is set, a notification is refused or a handler fails. The early
// returns close nothing here: connections still in the list stay open.
void CDownload::Run() {
  if (!OnStatus(ConnectingToServer)) return;
  m_dwRunStart = GetTickCount();
  m_dwLastData = m_dwRunStart;
  // The wait array has one entry for the stop event and kMaxSlots for connections, so the list
  // must never grow beyond kMaxSlots.
  if (m_nMaxConnections > static_cast<uint32_t>(kMaxSlots)) m_nMaxConnections = kMaxSlots;
  m_tStart = static_cast<int64_t>(time(nullptr));
  if (!AddConnection(StateOpen)) return;

  DWORD sampleStart = GetTickCount();
  size_t nextFirst = 0;
  HANDLE waits[1 + kMaxSlots];
  for (;;) {
    DWORD now = GetTickCount();
    // A limit of 0 switches the check off. The unsigned difference stays right when the tick count
    // wraps: a start at 0xFFFFFF00 and a now of 0x00000100 give 0x200, or 512 ms.
    if (m_eStatus != Complete && m_dwTimeLimit != 0 && now - m_dwRunStart > m_dwTimeLimit) {
      m_eStatus = UserCancel;
      EngineLog("Return by wait timeout.");
      return;
    }
    // Unlike the time limit, this one measures silence: OnStateReadDone moves m_dwLastData forward
    // whenever a read brings bytes, so a slow but steady transfer does not trip it.
    if (m_eStatus != Complete && m_dwStallLimit != 0 && now - m_dwLastData > m_dwStallLimit) {
      m_eStatus = UserCancel;
      EngineLog("Return by stall timeout. ReceivedSize:%lld\n", D(m_iReceivedContentLength));
      return;
    }
    // The wait reports the first signalled object of the list, and a
    // connection whose reads complete at once is signalled again before the
    // next wait; starting the list after the connection served last keeps
    // one busy connection from starving the others.
    size_t connections = m_connections.size();
    // With three connections and nextFirst at 2 the wait order is 2, 0, 1. The modulo also covers
    // a list that has shrunk since nextFirst was set.
    size_t first = connections ? nextFirst % connections : 0;
    DWORD count = 0;
    waits[count++] = E(m_hStopEvent);
    for (size_t k = 0; k < connections; ++k) {
      DownloadConnection* c = m_connections[(first + k) % connections];
      // A connection in its retry pause waits on the timer instead of the event, so an event still
      // signalled from earlier cannot cut the pause short.
      waits[count++] = E(c->hRetryTimer ? c->hRetryTimer : c->hEvent);
    }
    // Only the stop event is left, so every connection has gone. This is also the normal way out
    // after Complete, since the handlers that set it close their connections and leave the return
    // to this check.
    if (count == 1) {
      if (m_bRandomAccess &&
          static_cast<uint64_t>(m_iReceivedContentLength) < static_cast<uint64_t>(m_iContentLength))
        m_eStatus = Error;
      EngineLog("Return by all thread exit. ReceivedSize:%lld, ContentLength:%lld.\n",
                D(m_iReceivedContentLength), D(m_iContentLength));
      return;
    }
    // The 500 ms timeout keeps the limits, the speed samples and the progress notifications going
    // while no connection has anything to report.
    DWORD result = WaitForMultipleObjects(count, waits, FALSE, 500);

    now = GetTickCount();
    if (now - sampleStart >= 500) {
      m_samples.emplace_back(m_nBytesSinceSample, now - sampleStart);
      if (m_samples.size() > 6) m_samples.erase(m_samples.begin());
      // The speed is an average over the last six samples of at least 500 ms each, and stays unset
      // until six exist. Six samples of 50,000 bytes in 500 ms give 300,000 / 3000 * 1000 =
      // 100,000 bytes per second.
      if (m_samples.size() == 6) {
        double bytes = 0, ms = 0;
        for (const auto& s : m_samples) {
          bytes += s.first;
          ms += s.second;
        }
        m_nSpeed = static_cast<uint32_t>(bytes / ms * 1000.0);
      }
      sampleStart = now;
      m_nBytesSinceSample = 0;
    }
    m_iElapsed = static_cast<int64_t>(time(nullptr)) - m_tStart;
    // The estimate needs a known size (-1 means unknown) and a speed above 0, which also keeps the
    // division valid. With 1,000,000 bytes missing at 100,000 bytes per second it is 10 s.
    if (m_nSpeed != 0 && m_iContentLength != -1)
      m_iRemaining = static_cast<int64_t>(
          static_cast<uint64_t>(m_iContentLength - m_iReceivedContentLength) / m_nSpeed);
    else
      m_iRemaining = 0;

    if (result == WAIT_FAILED) {
      m_eStatus = Error;
      EngineLog("Return by wait failed.ReceivedSize:%lld\n", D(m_iReceivedContentLength));
      return;
    }
    if (result == WAIT_TIMEOUT) {
      if (m_eLastNotified == ReceivedData && now - m_dwLastProgress > 1000) {
        m_dwLastProgress = now;
        if (!OnStatus(ReceivedData)) return;
      }
      continue;
    }
    if (result == WAIT_OBJECT_0) {
      // A stop that arrives after the last byte does not turn a finished download into a cancelled
      // one.
      if (m_eStatus != Complete) m_eStatus = UserCancel;
      EngineLog("Return by user cancel.");
      return;
    }
    // Entry 0 is the stop event, so connections count from entry 1. Results outside the list, such
    // as an abandoned wait, fail the range check below.
    size_t position = result - WAIT_OBJECT_0 - 1;
    if (position >= connections) {
      m_eStatus = Error;
      EngineLog("Return by wait failed.ReceivedSize:%lld\n", D(m_iReceivedContentLength));
      return;
    }
    // Undoes the rotation of the wait list: with three connections, first at 2 and position 1, the
    // index is (2 + 1) % 3 = 0.
    size_t index = (first + position) % connections;
    nextFirst = index + 1;
    DownloadConnection* c = m_connections[index];
    m_dwLastEvent = now;
    int32_t state = c->eState;
    // The timer is what was signalled, and the pause is over. It has to go before the handler
    // runs, or the next wait would watch the timer again instead of the event.
    if (c->hRetryTimer) {
      CancelWaitableTimer(E(c->hRetryTimer));
      CloseHandle(E(c->hRetryTimer));
      c->hRetryTimer = nullptr;
    }
    m_bCompletedInline = false;
    int32_t failed = RunHandler(index, state) ? -1 : state;
    // -1 stands for success here, and a state number names the handler that failed. A read that
    // completed at once left its event reset, so without this call nothing would wake the
    // connection to handle the data.
    if (failed < 0 && m_bCompletedInline) failed = ContinueInline(index);
    if (failed >= 0) {
      EngineLog("Return by function failed.Error eState:%d\n", failed);
      m_eStatus = Error;
      return;
    }
  }
}

int32_t CDownload::ContinueInline(size_t index) {
  // Under Wine nearly every read completes at once, and a round through
  // the wait (reset, signal, wait: three calls to the Wine server) per
  // 32 KiB piece costs more than the piece itself. A read that completed at
  // once is therefore handled here directly, for a bounded number of pieces
  // so that the other connections and the time limit get their turn.
  DownloadConnection* c = m_connections[index];
  // Up to 64 pieces are handled; the check at 0 then hands the connection back to the wait with
  // its state at StateReadDone and its last piece still unprocessed.
  for (int budget = 64;; --budget) {
    m_bCompletedInline = false;
    if (budget == 0 || (m_dwTimeLimit != 0 && GetTickCount() - m_dwRunStart > m_dwTimeLimit)) {
      // The last read brings no notification, so the event is signalled by hand and Run picks the
      // piece up in a later pass.
      SetEvent(E(c->hEvent));
      return -1;
    }
    if (!RunHandler(index, StateReadDone)) return StateReadDone;
    // The handler may have closed the connection, which clears the slot and shifts the list. Index
    // and pointer must still belong together before c is used again.
    if (index >= m_connections.size() || m_connections[index] != c) return -1;
    // The block or body is finished, or a retry is due. Those steps go through the wait, which
    // needs the event signalled again.
    if (c->eState != StateRead || c->hRetryTimer) {
      SetEvent(E(c->hEvent));
      return -1;
    }
    // Holds for this one call only: the event was reset for the first read and nothing has
    // signalled it since, so OnStateRead can spare the reset.
    m_bEventKnownReset = true;
    bool started = RunHandler(index, StateRead);
    m_bEventKnownReset = false;
    if (!started) return StateRead;
    if (!m_bCompletedInline) return -1;  // pending: the notification signals the event
  }
}

// False from a handler ends the whole run with Error. A handler that gives up just its own
// connection must therefore close it and return true.
bool CDownload::RunHandler(size_t index, int32_t state) {
  switch (state) {
    case StateOpen: return OnStateOpen(index);
    case StateSendBody: return OnStateSendBody(index);
    case StateEndRequest: return OnStateEndRequest(index);
    case StateCheckResponse: return OnStateCheckResponse(index);
    case StateOpenRange: return OnStateOpenRange(index);
    case StateSendRangeBody: return OnStateSendRangeBody(index);
    case StateEndRangeRequest: return OnStateEndRangeRequest(index);
    case StateCheckRangeResponse: return OnStateCheckRangeResponse(index);
    case StateRead: return OnStateRead(index);
    case StateReadDone: return OnStateReadDone(index);
    case StateFinished: return OnStateFinished(index);
    default: return false;
  }
}

// Once mirrors exist, the job's own URL is no longer considered, even when no mirror can be
// picked. pUrl points at the shared entry, not at a copy, so a bFailed set through one connection
// on the main URL makes later choices here refuse it.
bool CDownload::ChooseUrl(DownloadConnection* c) {
  c->pUrl = nullptr;
  c->bMirror = false;
  if (!m_mirrors.empty()) {
    long chosen = metalink::PickMirror(m_mirrors);
    if (chosen >= 0) {
      c->pUrl = &m_mirrors[static_cast<size_t>(chosen)];
      c->bMirror = true;
    }
  } else if (!m_urlMain.bFailed) {
    c->pUrl = &m_urlMain;
  }
  return c->pUrl != nullptr;
}

// A null hEvent marks a free slot. The connection enters m_connections only after block, event,
// URL and session are in place, so the list holds no half-built entries; each earlier failure
// returns the slot and its block.
bool CDownload::AddConnection(ConnectionState initialState) {
  DownloadConnection* c = nullptr;
  for (DownloadConnection& slot : m_connectionSlots)
    if (!slot.hEvent) {
      c = &slot;
      break;
    }
  if (!c) return false;
  memset(c, 0, sizeof(*c));
  // -1 means that no size is known yet; the 0 left by the memset would read as an empty resource.
  c->iContentLength = -1;
  // The block is claimed first, so that no session is opened when there is nothing to fetch. On
  // failure the slot is still free, since its hEvent is null.
  if (initialState == StateOpenRange && !AssignBlock(c, nullptr)) return false;
  auto releaseBlock = [c] {
    // The slot is not taken after all: its block is free for another.
    if (c->pBlock) c->pBlock->bClaimed = c->pBlock->bActive = 0;
    c->pBlock = nullptr;
  };
  // Manual-reset and signalled from the start: the first wait returns at once and runs the handler
  // of initialState.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (!event) {
    releaseBlock();
    return false;
  }
  c->hEvent = event;
  // A failure past this point leaves a slot that is in no list; release it
  // at once so that its handles and event do not outlive the attempt.
  auto release = [this, c, &releaseBlock] {
    releaseBlock();
    for (void** h : {&c->hRequest, &c->hConnect, &c->hSession})
      if (*h) Inet().InstallCallback(H(*h), false);
    Inet().CloseDetached(H(c->hRequest), H(c->hConnect), H(c->hSession));
    c->hRequest = c->hConnect = c->hSession = nullptr;
    CloseHandle(E(c->hEvent));
    c->hEvent = nullptr;
  };
  if (!ChooseUrl(c)) {
    release();
    return false;
  }
  c->eState = initialState;
  c->dwCreated = GetTickCount();
  // FTP opens nothing here; ftp_engine::StartConnection does it from the StateOpen or
  // StateOpenRange handler.
  if (c->pUrl->nScheme != kSchemeFtp && !OpenSession(c)) {
    // The clean-up makes calls that may overwrite the last error, so it is kept and put back for
    // the caller.
    DWORD error = GetLastError();
    release();
    SetLastError(error);
    return false;
  }
  m_connections.push_back(c);
  return true;
}

// Afterwards the slot is zeroed and free, and every later connection has moved down by one index.
// Callers must not touch their pointer or index again; an AddConnection that follows may hand out
// the same slot.
void CDownload::CloseConnection(size_t index) {
  if (index >= m_connections.size()) return;
  DownloadConnection* c = m_connections[index];
  // A connection that finished its own block may have gone on into this
  // one (the block was claimed here but not yet read): the block is then
  // the other connection's, and its flags are not ours to clear.
  bool shared = false;
  for (DownloadConnection* other : m_connections)
    if (other != c && other->pBlock == c->pBlock) shared = true;
  if (c->pBlock && !shared) c->pBlock->bClaimed = c->pBlock->bActive = 0;
  if (c->hRetryTimer) {
    CancelWaitableTimer(E(c->hRetryTimer));
    CloseHandle(E(c->hRetryTimer));
  }
  // The slot's event goes first: a late notification then finds no live
  // slot and is dropped.
  HANDLE event = E(c->hEvent);
  c->hEvent = nullptr;
  for (void** h : {&c->hRequest, &c->hConnect, &c->hSession})
    if (*h) Inet().InstallCallback(H(*h), false);
  Inet().CloseDetached(H(c->hRequest), H(c->hConnect), H(c->hSession));
  if (event) CloseHandle(event);
  memset(c, 0, sizeof(*c));
  m_connections.erase(m_connections.begin() + static_cast<ptrdiff_t>(index));
}

void CDownload::CloseAllConnections() {
  while (!m_connections.empty()) CloseConnection(m_connections.size() - 1);
}

// Set the state to resume in before calling, since Run executes it when the timer fires. False
// means that no timer could be created, and the connection is then still open for the caller to
// close.
bool CDownload::ScheduleRetry(size_t index, bool counted) {
  DownloadConnection* c = m_connections[index];
  if (counted) {
    // In Metalink mode a counted retry does not wait: the connection is replaced at once by one
    // that starts at StateOpen and chooses its URL anew. True is returned whether or not that
    // succeeded, and the caller's pointer is no longer valid.
    if (m_bMetalink) {
      CloseConnection(index);
      AddConnection(StateOpen);
      return true;
    }
    ++m_nRetries;
  }
  c->hRetryTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  if (!c->hRetryTimer) return false;
  // FTP gives up all its handles, because the retry begins with a new control connection. HTTP
  // gives up just the request.
  if (IsFtp(c)) {
    for (void** h : {&c->hRequest, &c->hConnect, &c->hSession})
      if (*h) Inet().InstallCallback(H(*h), false);
    Inet().CloseDetached(H(c->hRequest), H(c->hConnect), H(c->hSession));
    c->hRequest = c->hConnect = c->hSession = nullptr;
  } else {
    CloseRequest(c);
  }
  LARGE_INTEGER due;
  // Due times count in units of 100 ns, so 100,000,000 of them make the 10 s; a positive value
  // would be taken as an absolute time.
  due.QuadPart = -100000000LL;  // 10 s, relative
  SetWaitableTimer(E(c->hRetryTimer), &due, 0, nullptr, nullptr, FALSE);
  return true;
}

void CDownload::ExtendReceiveTimeouts() {
  DWORD timeout = 90000;
  for (DownloadConnection* c : m_connections)
    if (c->hRequest) Inet().SetOption(H(c->hRequest), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
}

bool CDownload::CloseAndAdd(size_t index, ConnectionState state) {
  CloseConnection(index);
  return AddConnection(state);
}

// --- state handlers -------------------------------------------------------

// The request body, when the job has one (HTTP); the answer comes next.
bool CDownload::WriteRequestBody(DownloadConnection* c) {
  // With no body the event is still signalled from the finished send, and the next wait goes
  // straight on to EndRequest.
  if (!m_pBody) return true;
  Arm(c);
  DWORD written = 0;
  if (Inet().WriteFile(H(c->hRequest), m_pBody, m_nBodyLength, &written)) {
    SetEvent(E(c->hEvent));
    return true;
  }
  return GetLastError() == ERROR_IO_PENDING;
}

// HTTP ends the request, FTP opens the remote file; `next` judges the answer.
bool CDownload::EndRequest(size_t index, int32_t next) {
  DownloadConnection* c = m_connections[index];
  // Event, outcome words and state are prepared before the call, because the notification can
  // arrive on another thread before the call returns. Arming afterwards would wipe out its outcome
  // and leave the connection waiting.
  Arm(c);
  SetState(c, next);
  if (IsFtp(c)) return AfterAsyncCall(index, ftp_engine::OpenRemoteFile(*this, c));
  return AfterAsyncCall(index, Inet().EndRequest(H(c->hRequest), 0, Ctx(c)) != FALSE);
}

bool CDownload::OnStateOpen(size_t index) {
  DownloadConnection* c = m_connections[index];
  SetState(c, StateSendBody);
  Arm(c);
  // While this pointer is set, EngineStatusCallback copies redirect targets into the job's buffer.
  // For a mirror it stays null, so a mirror's redirects do not replace those of the job's own URL.
  if (!c->bMirror) c->pszRedirect = m_szRedirectUrl;
  if (IsFtp(c)) return AfterAsyncCall(index, ftp_engine::StartConnection(*this, c));
  return AfterAsyncCall(index, SendRequest(c));
}

bool CDownload::OnStateSendBody(size_t index) {
  DownloadConnection* c = m_connections[index];
  SetState(c, StateEndRequest);
  if (IsFtp(c)) {
    // On success the event stays signalled and the next pass opens the remote file. Otherwise the
    // state goes back to StateOpen for a retry, and failing to set that up ends the run.
    if (ftp_engine::TakeConnection(c)) return true;
    SetState(c, StateOpen);
    return ScheduleRetry(index, true);
  }
  return WriteRequestBody(c);
}

bool CDownload::OnStateEndRequest(size_t index) { return EndRequest(index, StateCheckResponse); }

bool CDownload::RetryFirstAnswer(size_t index) {
  DownloadConnection* c = m_connections[index];
  SetState(c, StateOpen);
  if (!ScheduleRetry(index, true)) {
    CloseConnection(index);
    return false;
  }
  return true;
}

bool CDownload::OnStateCheckResponse(size_t index) {
  DownloadConnection* c = m_connections[index];
  m_dwFirstResponse = GetTickCount() - m_dwRunStart;
  // The answer is in, so later redirect notifications are no longer recorded.
  c->pszRedirect = nullptr;
  if (IsFtp(c)) {
    if (!ftp_engine::TakeFile(c)) {
      ftp_engine::NoteRefusedOpen(*this, c);
      return RetryFirstAnswer(index);
    }
    QueryContentLength(c);
    // The answer has to agree with the size the job holds, and in Metalink mode the server must
    // also support ranges.
    if (c->iContentLength != m_iContentLength || (m_bMetalink && !c->bRangesSupported))
      return RetryFirstAnswer(index);
    // Blocks need the size: a server that accepts a restart but names no
    // size is read from start to end.
    m_bRandomAccess = c->bRangesSupported && m_iContentLength >= 0;
    return AcceptFirstAnswer(index);
  }

  int32_t status = QueryStatusCode(c);
  m_nHttpStatus = status;
  c->pUrl->nLastStatus = status;
  if (status == 200) {
    QueryFileName(c);
    QueryContentLength(c);
    QueryRangeSupport(c);
    QueryLastModified(c);
    QueryContentType(c);
    bool accepted = c->iContentLength == m_iContentLength && (!m_bMetalink || c->bRangesSupported);
    if (!accepted) return RetryFirstAnswer(index);
    // An expected length of 0 means that there is none to check. On a mismatch the URL is marked
    // failed and another connection tried; without mirrors ChooseUrl then finds nothing, and the
    // run fails.
    if (m_iExpectedLength != 0 && m_iExpectedLength != c->iContentLength) {
      c->pUrl->bFailed = true;
      return CloseAndAdd(index, StateOpen);
    }
    m_bRandomAccess = c->bRangesSupported;
    if (c->hRequest && IsMetalinkResponse(c)) metalink_engine::EnterMetalinkMode(*this, c);
  } else if (m_bMetalink) {
    return RetryFirstAnswer(index);
  } else if (status == 302) {
    wchar_t location[kUrlChars] = {};
    DWORD length = 4167;
    if (Inet().QueryInfo(H(c->hRequest), HTTP_QUERY_LOCATION, location, &length) &&
        CrackUrl(location, c->pUrl, false)) {
      if (!c->bMirror) CopyCut(m_szRedirectUrl, kUrlChars, location);
      // The new connection is added while this one still holds its slot, so following the redirect
      // takes a second free slot.
      if (AddConnection(StateOpen)) {
        CloseConnection(index);
        return true;
      }
    }
    CloseConnection(index);
    return false;
  } else if (status == 404) {
    m_nError = kDownloadErrorNotFound;
    c->pUrl->bFailed = true;
    return CloseAndAdd(index, StateOpen);
  } else {
    return RetryFirstAnswer(index);
  }
  return AcceptFirstAnswer(index);
}

bool CDownload::AcceptFirstAnswer(size_t index) {
  DownloadConnection* c = m_connections[index];
  // The time is taken only while the entry still carries the "trying" mark, so the first answer
  // counts. It runs from the creation of the connection and thus includes connecting.
  if (c->pUrl->dwResponseTime == kResponseTimeTrying) c->pUrl->dwResponseTime = GetTickCount() - c->dwCreated;
  if (!OnStatus(ConnectedToServer, c->hRequest) || !OnStatus(CreatingFile)) return false;
  if (!OpenTargetFile()) {
    CloseConnection(index);
    return false;
  }
  if (!OnStatus(FileCreated)) return false;

  if (m_bRandomAccess) {
    // Nothing is missing any more, for instance when all bytes were already on hand before this
    // request.
    if (m_iReceivedContentLength == m_iContentLength) {
      CloseConnection(index);
      m_eStatus = Complete;
      return true;
    }
    DWORD timeout = 20000;
    Inet().SetOption(H(c->hRequest), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
    if (!AssignBlock(c, nullptr)) {
      CloseConnection(index);
      return true;
    }
    // The body of this answer begins at byte 0, so it can fill only a block that starts there.
    if (c->pBlock->iStart == 0) {
      c->pBlock->bActive = 1;
      SetState(c, StateRead);
    } else {
      // This answer starts at 0; the block is fetched by a range request.
      SetState(c, StateOpenRange);
      ScheduleRetry(index, false);
    }
    // This connection counts as the first: a maximum of 4 adds up to three more. The loop stops at
    // the first failure, such as no block left to claim.
    if (!m_bMetalink)
      for (uint32_t k = 1; k < m_nMaxConnections; ++k)
        if (!AddConnection(StateOpenRange)) break;
    return OnStatus(StartReceiving) != 0;
  }
  if (!OnStatus(StartReceiving)) return false;
  SetState(c, StateRead);
  return true;
}

bool CDownload::OnStateOpenRange(size_t index) {
  DownloadConnection* c = m_connections[index];
  SetState(c, StateSendRangeBody);
  Arm(c);
  // Another connection can have finished its own block and read on into this one during a pause.
  // Only this connection is dropped, and the run goes on.
  if (!c->pBlock || c->pBlock->bActive) {
    CloseConnection(index);
    return true;
  }
  if (IsFtp(c)) return AfterAsyncCall(index, ftp_engine::StartConnection(*this, c));
  return AfterAsyncCall(index, SendRequest(c));
}

bool CDownload::OnStateSendRangeBody(size_t index) {
  DownloadConnection* c = m_connections[index];
  SetState(c, StateEndRangeRequest);
  if (IsFtp(c)) {
    if (ftp_engine::TakeConnection(c)) return true;
    SetState(c, StateOpenRange);
    // Unlike in OnStateSendBody, a failure here costs one connection and not the run; closing it
    // frees the block for others.
    if (!ScheduleRetry(index, true)) CloseConnection(index);
    return true;
  }
  return WriteRequestBody(c);
}

bool CDownload::OnStateEndRangeRequest(size_t index) {
  return EndRequest(index, StateCheckRangeResponse);
}

bool CDownload::OnStateCheckRangeResponse(size_t index) {
  DownloadConnection* c = m_connections[index];
  // The remaining connections get a longer receive timeout, 90 s instead of 20 s, since the server
  // has just turned one away.
  auto drop = [&] {
    if (m_bRandomAccess) ExtendReceiveTimeouts();
    CloseConnection(index);
    return true;
  };
  auto retry = [&] {
    SetState(c, StateOpenRange);
    if (ScheduleRetry(index, true)) return true;
    return drop();
  };
  if (!c->pBlock) {
    // Its block was finished by another connection meanwhile.
    CloseConnection(index);
    return true;
  }
  if (IsFtp(c)) return ftp_engine::TakeBlockFile(c) ? AcceptRangeAnswer(index) : retry();
  int32_t status = QueryStatusCode(c);
  c->pUrl->nLastStatus = status;
  // Only 206 will do: a 200 would carry the resource from byte 0 and not from the block's start.
  if (c->dwAsyncError == 0 && status == 206) {
    if (m_iContentLength == -1) return drop();
    if (!QueryContentLength(c) || c->iContentLength == -1) {
      CloseConnection(index);
      return true;
    }
    // The answer is taken to run from the block's start to the end of the resource. A block
    // starting at 1,000,000 with 3,000,000 bytes announced gives 4,000,000, which must equal the
    // known size, or the file on the server is a different one.
    int64_t full = c->pBlock->iStart + c->iContentLength;
    if (m_iExpectedLength != 0 && m_iExpectedLength != full) {
      c->pUrl->bFailed = true;
      return CloseAndAdd(index, StateOpenRange);
    }
    if (full != m_iContentLength) {
      CloseConnection(index);
      return true;
    }
  } else if (status == 500) {
    return retry();
  } else if (status == 404) {
    c->pUrl->bFailed = true;
    return CloseAndAdd(index, StateOpenRange);
  } else {
    return drop();
  }
  return AcceptRangeAnswer(index);
}

bool CDownload::AcceptRangeAnswer(size_t index) {
  DownloadConnection* c = m_connections[index];
  if (c->pUrl->dwResponseTime == kResponseTimeTrying) c->pUrl->dwResponseTime = GetTickCount() - c->dwCreated;
  if (m_bRandomAccess) {
    DWORD timeout = 20000;
    Inet().SetOption(H(c->hRequest), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
  }
  // The block was taken while the request was under way. CloseConnection sees that it is shared
  // and leaves the other connection's flags alone.
  if (c->pBlock->bActive) {
    CloseConnection(index);
    return true;
  }
  c->pBlock->bActive = 1;
  SetState(c, StateRead);
  return true;
}

bool CDownload::OnStateRead(size_t index) {
  DownloadConnection* c = m_connections[index];
  memset(&c->readBuffers, 0, sizeof(c->readBuffers));
  c->readBuffers.dwStructSize = sizeof(c->readBuffers);
  memset(c->buffer, 0, sizeof(c->buffer));
  c->readBuffers.lpvBuffer = c->buffer;
  c->readBuffers.dwBufferLength = kReadBufferSize;
  // The request is cut to what is missing, so that a read does not run past the block: with 10,000
  // bytes left and a larger buffer, 10,000 are asked for.
  if (c->pBlock) {
    int64_t left = MissingBytes(*c->pBlock);
    if (left <= static_cast<int64_t>(kReadBufferSize)) c->readBuffers.dwBufferLength = static_cast<uint32_t>(left);
  } else if (m_iContentLength != -1) {
    uint64_t left = static_cast<uint64_t>(m_iContentLength - m_iReceivedContentLength);
    if (left <= kReadBufferSize) c->readBuffers.dwBufferLength = static_cast<uint32_t>(left);
  }
  if (m_bEventKnownReset) {
    // Only calls that completed at once came since the last reset, and
    // those bring no notification: the event is still reset.
    c->dwAsyncError = 0;
    c->dwAsyncResult = 0;
  } else {
    Arm(c);
  }
  // Set before the call, since the notification of a pending read may come at any moment after it.
  SetState(c, StateReadDone);
  bool completed = IsFtp(c) ? ftp_engine::StartRead(*this, c)
                            : Inet().ReadFileEx(H(c->hRequest), reinterpret_cast<INTERNET_BUFFERSA*>(&c->readBuffers),
                                                IRF_ASYNC, Ctx(c)) != FALSE;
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

bool CDownload::OnStateReadDone(size_t index) {
  DownloadConnection* c = m_connections[index];
  // The read replaced the requested length with the number of bytes delivered; for FTP,
  // ReadOutcome supplies count and failure instead.
  uint32_t n = c->readBuffers.dwBufferLength;
  bool failed = c->dwAsyncError != 0;
  if (IsFtp(c)) ftp_engine::ReadOutcome(c, &n, &failed);
  if (!failed) {
    if (!WriteData(c)) {
      CloseConnection(index);
      return false;
    }
    m_nBytesSinceSample += n;
    DWORD now = GetTickCount();
    if (n) m_dwLastData = now;
    if (now - m_dwLastProgress > 1000) {
      m_dwLastProgress = now;
      if (!OnStatus(ReceivedData)) return false;
    }
  }
  if (m_bRandomAccess) {
    DownloadBlock* b = c->pBlock;
    // Zero bytes inside a block mean that the stream ended too early. What has arrived is kept by
    // moving the start: a block 1000 to 4999 with 1500 bytes received becomes 2500 to 4999 with
    // none, and the next range request begins there. bActive must be cleared, or OnStateOpenRange
    // would drop the connection.
    if (n == 0 || failed) {
      if (b) {
        b->bActive = 0;
        b->iStart += b->iReceived;
        b->iReceived = 0;
      }
      SetState(c, StateOpenRange);
      ScheduleRetry(index, true);
      return true;
    }
    // iEnd is the last byte itself, hence the + 1: a block 0 to 999 is full at 1000 bytes.
    if (b && b->iEnd - b->iStart + 1 == b->iReceived) {
      SetState(c, StateFinished);
      return OnStatus(ReceivedData) != 0;
    }
    SetState(c, StateRead);
    return true;
  }
  if (failed) {
    // A broken body must not end as a complete download.
    CloseConnection(index);
    return false;
  }
  // With an unknown size, an empty read is the only sign of the end. With a known size the last
  // byte ends the transfer without a further read, and OnStateFinished catches a body that came up
  // short.
  if (n == 0 || (m_iContentLength != -1 && m_iReceivedContentLength == m_iContentLength))
    SetState(c, StateFinished);
  else
    SetState(c, StateRead);
  return true;
}

bool CDownload::OnStateFinished(size_t index) {
  DownloadConnection* c = m_connections[index];
  if (m_bRandomAccess) {
    // Kept before ReleaseBlock takes the block away; it tells AssignBlock and the test below where
    // the stream stands.
    int64_t end = c->pBlock ? c->pBlock->iEnd : -1;
    ReleaseBlock(c);
    if (AssignBlock(c, &end)) {
      // The open answer is read on only when the new block follows directly: after a block ending
      // at 999, one starting at 1000. Any other block needs its own request, for which session and
      // connection are kept.
      if (c->pBlock->iStart == end + 1) {
        c->pBlock->bActive = 1;
        SetState(c, StateRead);
      } else {
        CloseRequest(c);
        SetState(c, StateOpenRange);
      }
      return true;
    }
    // The last missing byte may have come through any connection, so the one that sees the full
    // count ends the job and closes the others. Otherwise it just leaves, and those still reading
    // carry on.
    if (m_iReceivedContentLength == m_iContentLength) {
      CloseConnection(index);
      m_eStatus = Complete;
      CloseAllConnections();
    } else {
      CloseConnection(index);
    }
    return true;
  }
  // The Metalink document is in: on to its mirrors.
  if (m_bMetalink) return metalink_engine::CompleteMetalink(*this);
  if (m_iContentLength != -1 && m_iReceivedContentLength < m_iContentLength) {
    // The server closed the body before the size it announced.
    CloseConnection(index);
    return false;
  }
  EngineLog("Before Complete! \"if ( -1 == m_iContentLength || m_iReceivedContentLength >= m_iContentLength )\"\n");
  m_eStatus = Complete;
  CloseConnection(index);
  return true;
}

// --- status callback ------------------------------------------------------

void EngineStatusCallback(void* /*handle*/, uintptr_t context, uint32_t status, void* information,
                          uint32_t length) {
  void* p = reinterpret_cast<void*>(context);
  // The context is the address of a slot. It is looked up before anything is read through it, and
  // a notification that matches no job's slot is dropped.
  CDownload* job = FindJobOfSlot(p);
  if (!job) return;
  DownloadConnection* c = static_cast<DownloadConnection*>(p);
  switch (status) {
    case INTERNET_STATUS_CONNECTED_TO_SERVER: {
      if (!information) return;
      c->szServerAddress[0] = L'\0';
      if (length <= 8) return;
      const unsigned char* bytes = static_cast<const unsigned char*>(information);
      // The address can arrive as wide or as narrow text. Plain characters in UTF-16 have a zero
      // in every second byte, "1" being 31 00, so zeros in the first four odd positions mean wide
      // text.
      if (bytes[1] == 0 && bytes[3] == 0 && bytes[5] == 0 && bytes[7] == 0) {
        wchar_t text[20] = {};
        // At most 19 characters are taken, which leaves room for the terminator: a length of 24
        // bytes gives 12 characters.
        size_t chars = std::min<size_t>(length / sizeof(wchar_t), 19);
        memcpy(text, information, chars * sizeof(wchar_t));
        text[19] = L'\0';
        CopyCut(c->szServerAddress, 20, text);
      } else {
        char narrow[20] = {};
        memcpy(narrow, information, std::min<size_t>(length, 19));
        wchar_t wide[20] = {};
        MultiByteToWideChar(CP_THREAD_ACP, 0, narrow, -1, wide, 20);
        wide[19] = L'\0';
        CopyCut(c->szServerAddress, 20, wide);
      }
      return;
    }
    case INTERNET_STATUS_RESPONSE_RECEIVED:
      if (IsFtp(c)) ftp_engine::OnResponseReceived(*job, c);
      return;
    case INTERNET_STATUS_REQUEST_COMPLETE: {
      HANDLE event = E(c->hEvent);
      // CloseConnection clears the event field first, so a null here means that the slot is being
      // given up.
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
      // Signalled last, so that the driving thread finds the outcome words already filled in when
      // it wakes.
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
