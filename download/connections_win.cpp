// The connections of a job: taking a slot and its session, choosing the
// URL, retry timers, the state each is in, and closing them.
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <memory>
#include <new>

#include "download/download_engine.h"
#include "download/engine.h"
#include "download/inet_api.h"
#include "download/metalink_walk.h"
#include "download/connection_handles_win.h"

using state_machine::KernelHandle;
using state_machine::EndRetryTimer;
using state_machine::InetHandle;
using state_machine::IsFtp;

void DownloadEngine::CloseHandles(DownloadConnection* c, ConnectionHandles which) {
  void** handles[] = {&c->hRequest, &c->hConnect, &c->hSession};
  size_t count = which == ConnectionHandles::Request ? 1 : 3;
  bool any = false;
  // No notification may reach the slot once its handles are being closed.
  for (size_t k = 0; k < count; ++k)
    if (*handles[k]) {
      Inet().InstallCallback(InetHandle(*handles[k]), false);
      any = true;
    }
  if (!any) return;
  Inet().CloseDetached(InetHandle(c->hRequest), count == 3 ? InetHandle(c->hConnect) : nullptr,
                       count == 3 ? InetHandle(c->hSession) : nullptr);
  for (size_t k = 0; k < count; ++k) *handles[k] = nullptr;
}

void DownloadEngine::FreeSlot(DownloadConnection* c) {
  EndRetryTimer(c);
  // The slot's event goes first: a late notification then finds no live
  // slot and is dropped.
  HANDLE event = KernelHandle(c->hEvent);
  c->hEvent = nullptr;
  CloseHandles(c, ConnectionHandles::All);
  if (event) CloseHandle(event);
}

void DownloadEngine::SetState(DownloadConnection* c, ConnectionState state) {
  // Reads alternate between two states for every piece; a line each would
  // bury the rest of the log.
  bool reading = (c->eState == ConnectionState::StateRead && state == ConnectionState::StateReadDone) ||
                 (c->eState == ConnectionState::StateReadDone && state == ConnectionState::StateRead);
  c->eState = state;
  if (!reading)
    EngineLog("Connection %d -> %s\n", static_cast<int>(c - m_connectionSlots),
              StateName(state));
}

bool DownloadEngine::ChooseUrl(DownloadConnection* c) {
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

void DownloadEngine::FillConnections(ConnectionState state, uint32_t open) {
  for (uint32_t k = open; k < m_nMaxConnections; ++k)
    if (!AddConnection(state)) break;
}

bool DownloadEngine::AddConnection(ConnectionState initialState) {
  size_t free = 0;
  while (free < kMaxSlots && m_connectionSlots[free].hEvent) ++free;
  if (free == kMaxSlots) return false;
  std::unique_ptr<unsigned char[]>& buffer = m_slotBuffers[free];
  if (!buffer) buffer.reset(new (std::nothrow) unsigned char[kReadBufferSize]);
  if (!buffer) return false;
  DownloadConnection* c = &m_connectionSlots[free];
  memset(c, 0, sizeof(*c));
  c->buffer = buffer.get();
  c->iContentLength = -1;
  c->iRequestedEnd = -1;
  if (initialState == ConnectionState::StateOpenRange && !AssignBlock(c, nullptr)) return false;
  auto releaseBlock = [c] {
    // The slot is not taken after all: its block is free for another.
    if (c->pBlock) c->pBlock->bClaimed = c->pBlock->bActive = 0;
    c->pBlock = nullptr;
  };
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
    FreeSlot(c);
  };
  if (!ChooseUrl(c)) {
    release();
    return false;
  }
  SetState(c, initialState);
  c->dwCreated = GetTickCount();
  if (c->pUrl->nScheme != kSchemeFtp && !OpenSession(c)) {
    DWORD error = GetLastError();
    release();
    SetLastError(error);
    return false;
  }
  m_connections.push_back(c);
  return true;
}

void DownloadEngine::CloseConnection(size_t index) {
  if (index >= m_connections.size()) return;
  DownloadConnection* c = m_connections[index];
  // A connection that finished its own block may have gone on into this
  // one (the block was claimed here but not yet read): the block is then
  // the other connection's, and its flags are not ours to clear.
  bool shared = false;
  for (DownloadConnection* other : m_connections)
    if (other != c && other->pBlock == c->pBlock) shared = true;
  if (c->pBlock && !shared) c->pBlock->bClaimed = c->pBlock->bActive = 0;
  FreeSlot(c);
  memset(c, 0, sizeof(*c));
  m_connections.erase(m_connections.begin() + static_cast<ptrdiff_t>(index));
}

void DownloadEngine::CloseAllConnections() {
  while (!m_connections.empty()) CloseConnection(m_connections.size() - 1);
}

bool DownloadEngine::ScheduleRetry(size_t index, bool counted) {
  DownloadConnection* c = m_connections[index];
  if (counted) {
    if (m_bMetalink) {
      CloseConnection(index);
      AddConnection(ConnectionState::StateOpen);
      return true;
    }
    ++m_nRetries;
  }
  c->hRetryTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  if (!c->hRetryTimer) return false;
  // An FTP retry starts over with a new control connection.
  CloseHandles(c, IsFtp(c) ? ConnectionHandles::All : ConnectionHandles::Request);
  // A server that failed once is asked again soon, one that keeps failing
  // less and less often.
  uint64_t delay = kRetryDelayMs;
  if (m_dwFirstRetryDelay != 0) {
    delay = m_dwFirstRetryDelay;
    for (uint32_t k = 0; k < c->nRetriesInRow && delay < kRetryDelayMs; ++k) delay *= 2;
    if (delay > kRetryDelayMs) delay = kRetryDelayMs;
  }
  ++c->nRetriesInRow;
  EngineLog("Connection %d retries in %u ms.\n", static_cast<int>(c - m_connectionSlots),
            static_cast<unsigned>(delay));
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(delay) * 10000;  // relative, in 100 ns
  SetWaitableTimer(KernelHandle(c->hRetryTimer), &due, 0, nullptr, nullptr, FALSE);
  return true;
}

void DownloadEngine::UsePassiveTransfers(DownloadConnection* c) {
  m_bRandomAccess = false;
  c->bRangesSupported = false;
  m_dwConnectFlags = INTERNET_FLAG_PASSIVE;
}

void DownloadEngine::ExtendReceiveTimeouts() {
  DWORD timeout = 90000;
  for (DownloadConnection* c : m_connections)
    if (c->hRequest) Inet().SetOption(InetHandle(c->hRequest), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
}

bool DownloadEngine::CloseAndAdd(size_t index, ConnectionState state) {
  CloseConnection(index);
  return AddConnection(state);
}
