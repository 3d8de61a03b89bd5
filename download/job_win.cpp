// Starting a job, its worker thread, and the synchronous fronts.
#include <process.h>
#include <shlwapi.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "download/download_engine.h"
#include "download/engine.h"
#include "download/inet_api.h"
#include "download/temp_files.h"
#include "platform/scoped_handle.h"

using download_internal::CopyCut;

namespace {

int FrontCallback(CDownload*, DownloadStatus, void*) { return 1; }

unsigned __stdcall ThreadEntry(void* job) { return WorkerThread(job); }

// Returns whether the process-wide limit was changed.
bool AdjustConnectionsPerServer(InetApi& inet, int64_t delta) {
  DWORD value = 0, length = sizeof(value);
  if (!inet.QueryOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &value, &length)) return false;
  value = static_cast<DWORD>(static_cast<int64_t>(value) + delta);
  return inet.SetOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &value, sizeof(value)) != FALSE;
}

}  // namespace

bool DownloadEngine::Start(DownloadOptions options) {
  if (m_hThread) return false;
  Reset();
  TakeOptions(std::move(options));
  static const wchar_t kMarker[] = L"#MetalinkFile";
  if (wchar_t* marker = wcsstr(m_szUrl, kMarker)) {
    m_nMetalinkIndex = static_cast<int32_t>(download_internal::ParseDecimal(marker + wcslen(kMarker)));
    *marker = L'\0';
  }
  if (m_mirrors.empty() && !CrackUrl(m_szUrl, &m_urlMain, false)) return false;
  m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_hStopEvent) return false;
  SetStatus(DownloadStatus::Error);
  uintptr_t thread = _beginthreadex(nullptr, 0, ThreadEntry, this, 0, nullptr);
  m_hThread = thread ? reinterpret_cast<void*>(thread) : nullptr;
  return true;
}

bool DownloadEngine::Wait(uint32_t milliseconds) {
  if (m_hThread && WaitForSingleObject(m_hThread, milliseconds) != WAIT_OBJECT_0) return false;
  CloseThreadHandles();
  return true;
}

void DownloadEngine::CloseThreadHandles() {
  if (m_hThread) CloseHandle(m_hThread);
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  m_hThread = m_hStopEvent = nullptr;
}

void DownloadEngine::Cancel() {
  if (m_hStopEvent) SetEvent(m_hStopEvent);
}

unsigned WorkerThread(void* arg) {
  static_cast<DownloadEngine*>(arg)->RunWorker();
  return 0;
}

void DownloadEngine::RunWorker() {
  RegisterLiveJob(this);
  // Take back what was added: Run may clamp m_nMaxConnections, and taking
  // back the clamped count would leave the process-wide limit raised.
  const int64_t added = m_nMaxConnections;
  bool raised = false;
  try {
    raised = AdjustConnectionsPerServer(Inet(), added);
    Run();
  } catch (...) {
    // Exhausted memory in the run: the job has failed, but its file, the
    // connection limit and the observer are seen to as after any failure.
    SetStatus(DownloadStatus::Error);
  }
  try {
    FinishFile();
    DropUnreadDocument();
  } catch (...) {
    SetStatus(DownloadStatus::Error);
  }
  if (raised) AdjustConnectionsPerServer(Inet(), -added);
  UnregisterLiveJob(this);
  try {
    OnStatus(m_eStatus, nullptr);
  } catch (...) {
  }
}

namespace {

// One front job: the observer is the fronts' own, the URL its user data.
bool RunFrontJob(DownloadOptions options, platform::File* file, DownloadResult* result) {
  std::unique_ptr<DownloadEngine> job(new (std::nothrow) DownloadEngine());
  if (!job) return false;
  const std::wstring url = options.url, path = options.filePath;
  options.callback = FrontCallback;
  options.userData = const_cast<wchar_t*>(url.c_str());
  if (file) options.file = std::move(*file);
  job->Start(std::move(options));
  job->Wait();
  const DownloadResult done = job->Result();
  if (result) *result = done;
  if (file) {
    *file = job->TakeFile();
    return done.status == DownloadStatus::Complete && file->IsOpen();
  }
  return done.status == DownloadStatus::Complete && PathFileExistsW(path.c_str());
}

// The fronts' plain GET: one connection, the 5000 ms limit, and a bound.
DownloadOptions FrontOptions(const wchar_t* url, const wchar_t* path, bool useProxy, int64_t maxBytes) {
  DownloadOptions options;
  options.url = url;
  options.filePath = path;
  options.useProxy = useProxy;
  options.maxConnections = 1;
  options.timeLimitMs = 5000;
  options.maxBodyBytes = maxBytes;
  return options;
}

// One attempt into a new file of the temporary area, kept on success and
// deleted on failure.
bool DownloadToNewTempFile(const wchar_t* url, bool useProxy, int64_t maxBytes, wchar_t* path,
                           std::string* body, DownloadResult* result) {
  platform::File file;
  if (!temp_files::Create(path, &file)) return false;
  if (!RunFrontJob(FrontOptions(url, path, useProxy, maxBytes), &file, result)) {
    temp_files::Discard(path, std::move(file));
    return false;
  }
  if (body) {
    // Read through the handle that wrote it, then gone.
    uint64_t size = 0;
    size_t got = 0;
    bool read = file.GetSize(&size) && size <= static_cast<uint64_t>(maxBytes);
    if (read) {
      body->assign(static_cast<size_t>(size), '\0');
      read = size == 0 || (file.ReadAt(0, &(*body)[0], body->size(), &got) && got == body->size());
    }
    temp_files::Discard(path, std::move(file));
    return read;
  }
  if (temp_files::Keep(path, std::move(file))) return true;
  temp_files::Discard(path);
  return false;
}

// The direct attempt, then one through the user's proxy when it is set up.
// Each starts in a file of its own: what a failed attempt left is not
// carried on.
bool DownloadThroughTempArea(const wchar_t* url, int64_t maxBytes, wchar_t* path,
                             std::string* body, DownloadResult* result = nullptr) {
  if (DownloadToNewTempFile(url, false, maxBytes, path, body, result)) return true;
  return IsProxyEnabled() && DownloadToNewTempFile(url, true, maxBytes, path, body, result);
}

}  // namespace

bool DownloadToFile(const wchar_t* url, const wchar_t* path, bool useProxy) {
  return RunFrontJob(FrontOptions(url, path, useProxy, kDefaultMaxDownloadBytes), nullptr, nullptr);
}

bool DownloadToOpenFile(const wchar_t* url, const wchar_t* path, platform::File* file,
                        bool useProxy, int64_t maxBytes) {
  return RunFrontJob(FrontOptions(url, path, useProxy, maxBytes), file, nullptr);
}

bool DownloadToResumableFile(DownloadOptions options, DownloadResult* result) {
  return RunFrontJob(std::move(options), nullptr, result);
}

bool DownloadToTempFile(const wchar_t* url, wchar_t* outPath, int64_t maxBytes) {
  wchar_t path[kPathBufferChars];
  if (!DownloadThroughTempArea(url, maxBytes, path, nullptr)) return false;
  CopyCut(outPath, kPathBufferChars, path);
  return true;
}

bool DownloadToTempFile(const wchar_t* url, wchar_t* outPath) {
  return DownloadToTempFile(url, outPath, kDefaultMaxDownloadBytes);
}

bool DownloadToMemory(const wchar_t* url, int64_t maxBytes, std::string* body) {
  wchar_t path[kPathBufferChars];
  return DownloadThroughTempArea(url, maxBytes, path, body);
}

bool DownloadToMemory(const wchar_t* url, int64_t maxBytes, std::string* body, int64_t* serverDate) {
  wchar_t path[kPathBufferChars];
  DownloadResult result;
  const bool done = DownloadThroughTempArea(url, maxBytes, path, body, &result);
  *serverDate = result.serverDate;
  return done;
}

bool IsProxyEnabled() {
  static const wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  DWORD enabled = 0, size = sizeof(enabled), type = 0;
  if (SHGetValueW(HKEY_CURRENT_USER, kKey, L"ProxyEnable", &type, &enabled, &size) != ERROR_SUCCESS ||
      enabled == 0)
    return false;
  platform::ScopedRegistryKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, key.receive()) != ERROR_SUCCESS)
    return false;
  wchar_t server[260] = {};
  DWORD bytes = sizeof(server);
  LONG result = RegQueryValueExW(key.get(), L"ProxyServer", nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(server), &bytes);
  server[sizeof(server) / sizeof(server[0]) - 1] = L'\0';
  return result == ERROR_SUCCESS && server[0] != L'\0';
}
