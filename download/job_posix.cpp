// Native build: the transfer needs WinINet, so a job cannot start here; the
// file, block and record logic around it is still built and tested.
#include <utility>

#include "download/download_engine.h"

bool DownloadEngine::Start(DownloadOptions options) {
  TakeOptions(std::move(options));
  return false;
}
bool DownloadEngine::Wait(uint32_t) { return true; }
void DownloadEngine::Cancel() {}
// No worker natively, so no thread handles.
void DownloadEngine::CloseThreadHandles() {}

void DownloadEngine::CloseAllConnections() {
  for (DownloadConnection* c : m_connections) c->hEvent = nullptr;
  m_connections.clear();
}

bool DownloadToFile(const wchar_t*, const wchar_t*, bool) { return false; }
bool DownloadToOpenFile(const wchar_t*, const wchar_t*, platform::File*, bool, int64_t) {
  return false;
}
bool DownloadToTempFile(const wchar_t*, wchar_t*, int64_t) { return false; }
bool DownloadToTempFile(const wchar_t*, wchar_t*) { return false; }
bool DownloadToMemory(const wchar_t*, int64_t, std::string*) { return false; }
bool DownloadToMemory(const wchar_t*, int64_t, std::string*, int64_t*) { return false; }
bool IsProxyEnabled() { return false; }
