// What the files of the state machine share about a connection's handles:
// the casts from the engine's portable fields to WinINet and kernel handles,
// the connection's protocol, and the one place its retry timer ends.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "download/connection.h"

namespace state_machine {

inline HINTERNET InetHandle(void* h) { return static_cast<HINTERNET>(h); }
inline HANDLE KernelHandle(void* h) { return static_cast<HANDLE>(h); }
inline bool IsFtp(const DownloadConnection* c) { return c->pUrl && c->pUrl->nScheme == kSchemeFtp; }

// The one place a connection's retry timer ends: cancelled, closed, none.
inline void EndRetryTimer(DownloadConnection* c) {
  if (!c->hRetryTimer) return;
  CancelWaitableTimer(KernelHandle(c->hRetryTimer));
  CloseHandle(KernelHandle(c->hRetryTimer));
  c->hRetryTimer = nullptr;
}

}  // namespace state_machine
