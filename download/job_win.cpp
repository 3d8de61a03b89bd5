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

#include "download/download.h"
#include "download/engine.h"
#include "download/inet_api.h"
#include "download/metalink_engine.h"
#include "download/temp_files.h"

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

bool CDownload::Start() {
  if (m_hThread) return false;
  static const wchar_t kMarker[] = L"#MetalinkFile";
  if (wchar_t* marker = wcsstr(m_szUrl, kMarker)) {
    m_nMetalinkIndex = static_cast<int32_t>(download_internal::ParseDecimal(marker + wcslen(kMarker)));
    *marker = L'\0';
  }
  if (m_mirrors.empty() && !CrackUrl(m_szUrl, &m_urlMain, false)) return false;
  m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_hStopEvent) return false;
  SetStatus(Error);
  uintptr_t thread = _beginthreadex(nullptr, 0, ThreadEntry, this, 0, nullptr);
  m_hThread = thread ? reinterpret_cast<void*>(thread) : nullptr;
  return true;
}

bool CDownload::Wait(uint32_t milliseconds) {
  if (m_hThread && WaitForSingleObject(m_hThread, milliseconds) != WAIT_OBJECT_0) return false;
  if (m_hThread) CloseHandle(m_hThread);
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  m_hThread = m_hStopEvent = nullptr;
  return true;
}

void CDownload::Cancel() {
  if (m_hStopEvent) SetEvent(m_hStopEvent);
}

unsigned WorkerThread(void* arg) {
  static_cast<CDownload*>(arg)->RunWorker();
  return 0;
}

void CDownload::RunWorker() {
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
    SetStatus(Error);
  }
  try {
    FinishFile();
    metalink_engine::DropUnreadDocument(*this);
  } catch (...) {
    SetStatus(Error);
  }
  if (raised) AdjustConnectionsPerServer(Inet(), -added);
  UnregisterLiveJob(this);
  try {
    OnStatus(m_eStatus, nullptr);
  } catch (...) {
  }
}

namespace {

// One front job, into the path or into the caller's open file.
bool RunFrontJob(const wchar_t* url, const wchar_t* path, platform::File* file, bool useProxy,
                 const FrontOptions& options, FrontResult* result) {
  std::unique_ptr<CDownload> job(new (std::nothrow) CDownload());
  if (!job) return false;
  job->Reset();
  job->m_nMaxConnections = options.connections;
  job->m_dwTimeLimit = options.timeLimitMs;
  job->m_dwStallLimit = options.stallLimitMs;
  job->m_iMaxBodyBytes = options.maxBytes;
  job->m_bBoundedRanges = options.boundedRanges;
  CopyCut(job->m_szUrl, kUrlChars, url);
  CopyCut(job->m_szFilePath, kPathBufferChars, path);
  if (file) job->m_hGivenFile = std::move(*file);
  job->m_bUseProxy = useProxy;
  job->m_pfnCallback = FrontCallback;
  job->m_pUserData = const_cast<wchar_t*>(url);
  job->Start();
  job->Wait();
  Sleep(10);
  if (result) {
    result->status = job->m_eStatus;
    result->received = job->m_iReceivedContentLength;
    result->resumed = job->m_iResumedLength;
    result->segmented = job->m_bRandomAccess;
    result->size = job->m_iContentLength;
  }
  if (file) {
    *file = std::move(job->m_hGivenFile);
    return job->m_eStatus == Complete && file->IsOpen();
  }
  return job->m_eStatus == Complete && PathFileExistsW(path);
}

FrontOptions BoundOptions(int64_t maxBytes) {
  FrontOptions options;
  options.maxBytes = maxBytes;
  return options;
}

// One attempt into a new file of the temporary area, kept on success and
// deleted on failure.
bool DownloadToNewTempFile(const wchar_t* url, bool useProxy, int64_t maxBytes, wchar_t* path,
                           std::string* body) {
  platform::File file;
  if (!temp_files::Create(path, &file)) return false;
  if (!RunFrontJob(url, path, &file, useProxy, BoundOptions(maxBytes), nullptr)) {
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
                             std::string* body) {
  if (DownloadToNewTempFile(url, false, maxBytes, path, body)) return true;
  return IsProxyEnabled() && DownloadToNewTempFile(url, true, maxBytes, path, body);
}

}  // namespace

bool DownloadToFile(const wchar_t* url, const wchar_t* path, bool useProxy) {
  return RunFrontJob(url, path, nullptr, useProxy, FrontOptions(), nullptr);
}

bool DownloadToOpenFile(const wchar_t* url, const wchar_t* path, platform::File* file,
                        bool useProxy, int64_t maxBytes) {
  return RunFrontJob(url, path, file, useProxy, BoundOptions(maxBytes), nullptr);
}

bool DownloadToResumableFile(const wchar_t* url, const wchar_t* path, bool useProxy,
                             const FrontOptions& options, FrontResult* result) {
  return RunFrontJob(url, path, nullptr, useProxy, options, result);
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

bool IsProxyEnabled() {
  static const wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  DWORD enabled = 0, size = sizeof(enabled), type = 0;
  if (SHGetValueW(HKEY_CURRENT_USER, kKey, L"ProxyEnable", &type, &enabled, &size) != ERROR_SUCCESS ||
      enabled == 0)
    return false;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  wchar_t server[260] = {};
  DWORD bytes = sizeof(server);
  LONG result = RegQueryValueExW(key, L"ProxyServer", nullptr, nullptr, reinterpret_cast<BYTE*>(server), &bytes);
  RegCloseKey(key);
  server[sizeof(server) / sizeof(server[0]) - 1] = L'\0';
  return result == ERROR_SUCCESS && server[0] != L'\0';
}
