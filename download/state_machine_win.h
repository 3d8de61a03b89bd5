// Shared by the files of the state machine: the handle casts and the
// connection's protocol.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "download/download.h"

namespace state_machine {

inline HINTERNET H(void* h) { return static_cast<HINTERNET>(h); }
inline HANDLE E(void* h) { return static_cast<HANDLE>(h); }
inline bool IsFtp(const DownloadConnection* c) { return c->pUrl && c->pUrl->nScheme == kSchemeFtp; }

// The one place a connection's retry timer ends: cancelled, closed, none.
inline void EndRetryTimer(DownloadConnection* c) {
  if (!c->hRetryTimer) return;
  CancelWaitableTimer(E(c->hRetryTimer));
  CloseHandle(E(c->hRetryTimer));
  c->hRetryTimer = nullptr;
}

}  // namespace state_machine
