// The event loop of a job: one thread waits on every connection's event or
// retry timer, the stop event and the time limit, samples the speed, and
// runs the handler of the state of the connection that is signalled.
#include <ctime>

#include "download/download_engine.h"
#include "download/engine.h"
#include "download/connection_handles_win.h"

using state_machine::KernelHandle;

namespace {

long long AsLongLong(int64_t v) { return static_cast<long long>(v); }

}  // namespace

void DownloadEngine::SampleSpeed(uint32_t now, uint32_t* sampleStart) {
  // Every 500 ms a sample; the speed is that of the last six (3 s).
  if (now - *sampleStart >= 500) {
    m_samples.emplace_back(m_nBytesSinceSample, now - *sampleStart);
    if (m_samples.size() > 6) m_samples.erase(m_samples.begin());
    if (m_samples.size() == 6) {
      double bytes = 0, ms = 0;
      for (const auto& s : m_samples) {
        bytes += s.first;
        ms += s.second;
      }
      m_nSpeed = static_cast<uint32_t>(bytes / ms * 1000.0);
    }
    *sampleStart = now;
    m_nBytesSinceSample = 0;
  }
  m_iElapsed = static_cast<int64_t>(time(nullptr)) - m_tStart;
  if (m_nSpeed != 0 && m_iContentLength != -1)
    m_iRemaining = static_cast<int64_t>(
        static_cast<uint64_t>(m_iContentLength - m_iReceivedContentLength) / m_nSpeed);
  else
    m_iRemaining = 0;
}

void DownloadEngine::Run() {
  if (!OnStatus(DownloadStatus::ConnectingToServer)) return;
  m_dwRunStart = GetTickCount();
  m_dwLastData = m_dwRunStart;
  if (m_nMaxConnections > static_cast<uint32_t>(kMaxSlots)) m_nMaxConnections = kMaxSlots;
  m_tStart = static_cast<int64_t>(time(nullptr));
  if (!AddConnection(ConnectionState::StateOpen)) return;

  uint32_t sampleStart = GetTickCount();
  size_t nextFirst = 0;
  HANDLE waits[1 + kMaxSlots];
  for (;;) {
    DWORD now = GetTickCount();
    if (m_eStatus != DownloadStatus::Complete && m_dwTimeLimit != 0 && now - m_dwRunStart > m_dwTimeLimit) {
      SetStatus(DownloadStatus::UserCancel);
      m_eStop = DownloadStop::TimeLimit;
      EngineLog("Return by wait timeout.");
      return;
    }
    if (m_eStatus != DownloadStatus::Complete && m_dwStallLimit != 0 && now - m_dwLastData > m_dwStallLimit) {
      SetStatus(DownloadStatus::UserCancel);
      m_eStop = DownloadStop::Stall;
      EngineLog("Return by stall timeout. ReceivedSize:%lld\n",
                static_cast<long long>(m_iReceivedContentLength));
      return;
    }
    // The wait reports the first signalled object of the list, and a
    // connection whose reads complete at once is signalled again before the
    // next wait; starting the list after the connection served last keeps
    // one busy connection from starving the others.
    size_t connections = m_connections.size();
    size_t first = connections ? nextFirst % connections : 0;
    DWORD count = 0;
    waits[count++] = KernelHandle(m_hStopEvent);
    for (size_t k = 0; k < connections; ++k) {
      DownloadConnection* c = m_connections[(first + k) % connections];
      waits[count++] = KernelHandle(c->hRetryTimer ? c->hRetryTimer : c->hEvent);
    }
    if (count == 1) {
      if (m_bRandomAccess &&
          static_cast<uint64_t>(m_iReceivedContentLength) < static_cast<uint64_t>(m_iContentLength))
        SetStatus(DownloadStatus::Error);
      EngineLog("Return by all thread exit. ReceivedSize:%lld, ContentLength:%lld.\n",
                AsLongLong(m_iReceivedContentLength), AsLongLong(m_iContentLength));
      return;
    }
    DWORD result = WaitForMultipleObjects(count, waits, FALSE, 500);

    now = GetTickCount();
    SampleSpeed(now, &sampleStart);

    if (result == WAIT_FAILED) {
      SetStatus(DownloadStatus::Error);
      EngineLog("Return by wait failed.ReceivedSize:%lld\n", AsLongLong(m_iReceivedContentLength));
      return;
    }
    if (result == WAIT_TIMEOUT) {
      if (m_eLastNotified == DownloadStatus::ReceivedData && now - m_dwLastProgress > 1000) {
        m_dwLastProgress = now;
        if (!OnStatus(DownloadStatus::ReceivedData)) return;
      }
      continue;
    }
    if (result == WAIT_OBJECT_0) {
      if (m_eStatus != DownloadStatus::Complete) {
        SetStatus(DownloadStatus::UserCancel);
        m_eStop = DownloadStop::Cancel;
      }
      EngineLog("Return by user cancel.");
      return;
    }
    size_t position = result - WAIT_OBJECT_0 - 1;
    if (position >= connections) {
      SetStatus(DownloadStatus::Error);
      EngineLog("Return by wait failed.ReceivedSize:%lld\n", AsLongLong(m_iReceivedContentLength));
      return;
    }
    size_t index = (first + position) % connections;
    nextFirst = index + 1;
    DownloadConnection* c = m_connections[index];
    ConnectionState state = c->eState;
    state_machine::EndRetryTimer(c);
    m_bCompletedInline = false;
    // An asynchronous call that failed: kept for the job's result, unless
    // it failed because the job closed its handle (a retry, the end).
    if (c->dwAsyncResult == 0 && c->dwAsyncError != 0 &&
        c->dwAsyncError != ERROR_INTERNET_OPERATION_CANCELLED)
      m_dwLastError = c->dwAsyncError;
    ConnectionState failed = state;
    bool ok = RunHandler(index, state);
    if (ok && m_bCompletedInline) ok = ContinueInline(index, &failed);
    if (!ok) {
      EngineLog("Return by function failed.Error eState:%d (%s)\n", static_cast<int>(failed),
                StateName(failed));
      SetStatus(DownloadStatus::Error);
      return;
    }
  }
}

bool DownloadEngine::ContinueInline(size_t index, ConnectionState* failed) {
  // Under Wine nearly every read completes at once, and a round through
  // the wait (reset, signal, wait: three calls to the Wine server) per
  // piece costs more than a small piece itself. A read that completed at
  // once is therefore handled here directly, for a bounded number of bytes
  // so that the other connections get their turn; the time limit is
  // checked before every further read. A turn ends between pieces, never
  // with one read and not yet written: a block that another connection
  // splits meanwhile then bounds this connection's next read, where a
  // piece already in the buffer would overrun the new end and cost a new
  // request.
  DownloadConnection* c = m_connections[index];
  for (uint32_t taken = 0;;) {
    m_bCompletedInline = false;
    if (!RunHandler(index, ConnectionState::StateReadDone)) {
      *failed = ConnectionState::StateReadDone;
      return false;
    }
    if (index >= m_connections.size() || m_connections[index] != c) return true;
    taken += c->readBuffers.dwBufferLength;
    if (c->eState != ConnectionState::StateRead || c->hRetryTimer || taken >= kInlineBytesPerTurn ||
        (m_dwTimeLimit != 0 && GetTickCount() - m_dwRunStart > m_dwTimeLimit)) {
      SetEvent(KernelHandle(c->hEvent));
      return true;
    }
    m_bEventKnownReset = true;
    bool started = RunHandler(index, ConnectionState::StateRead);
    m_bEventKnownReset = false;
    if (!started) {
      *failed = ConnectionState::StateRead;
      return false;
    }
    if (!m_bCompletedInline) return true;  // pending: the notification signals the event
  }
}

bool DownloadEngine::RunHandler(size_t index, ConnectionState state) {
  switch (state) {
    case ConnectionState::StateOpen: return OnStateOpen(index);
    case ConnectionState::StateSendBody: return OnStateSendBody(index);
    case ConnectionState::StateEndRequest: return OnStateEndRequest(index);
    case ConnectionState::StateCheckResponse: return OnStateCheckResponse(index);
    case ConnectionState::StateOpenRange: return OnStateOpenRange(index);
    case ConnectionState::StateSendRangeBody: return OnStateSendRangeBody(index);
    case ConnectionState::StateEndRangeRequest: return OnStateEndRangeRequest(index);
    case ConnectionState::StateCheckRangeResponse: return OnStateCheckRangeResponse(index);
    case ConnectionState::StateRead: return OnStateRead(index);
    case ConnectionState::StateReadDone: return OnStateReadDone(index);
    case ConnectionState::StateFinished: return OnStateFinished(index);
    case ConnectionState::StateCount: break;
  }
  return false;
}
