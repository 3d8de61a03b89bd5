// Starting a job, its worker thread, and the synchronous fronts.
#include <process.h>
#include <shlwapi.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include <memory>
#include <new>

#include "download/download.h"
#include "download/engine.h"
#include "download/inet_api.h"
#include "download/metalink_engine.h"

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
  if (!m_hStopEvent) return true;
  m_eStatus = Error;
  uintptr_t thread = _beginthreadex(nullptr, 0, ThreadEntry, this, 0, nullptr);
  m_hThread = thread ? reinterpret_cast<void*>(thread) : nullptr;
  return true;
}

unsigned WorkerThread(void* arg) {
  CDownload* job = static_cast<CDownload*>(arg);
  try {
    RegisterLiveJob(job);
    // Take back what was added: Run may clamp m_nMaxConnections, and taking
    // back the clamped count would leave the process-wide limit raised.
    const int64_t added = job->m_nMaxConnections;
    bool raised = AdjustConnectionsPerServer(job->Inet(), added);
    job->Run();
    job->FinishFile();
    metalink_engine::DropUnreadDocument(*job);
    if (raised) AdjustConnectionsPerServer(job->Inet(), -added);
    UnregisterLiveJob(job);
    job->OnStatus(job->m_eStatus, nullptr);
  } catch (...) {
    UnregisterLiveJob(job);
    return 0;
  }
  return 0;
}

bool DownloadToFile(const wchar_t* url, const wchar_t* path, bool useProxy) {
  std::unique_ptr<CDownload> job(new (std::nothrow) CDownload());
  if (!job) return false;
  job->Reset();
  job->m_nMaxConnections = 1;
  job->m_dwTimeLimit = 5000;
  CopyCut(job->m_szUrl, kUrlChars, url);
  CopyCut(job->m_szFilePath, kPathBufferChars, path);
  job->m_bUseProxy = useProxy;
  job->m_pfnCallback = FrontCallback;
  job->m_pUserData = const_cast<wchar_t*>(url);
  job->Start();
  if (job->m_hThread) WaitForSingleObject(job->m_hThread, INFINITE);
  if (job->m_hThread) CloseHandle(job->m_hThread);
  if (job->m_hStopEvent) CloseHandle(job->m_hStopEvent);
  job->m_hThread = job->m_hStopEvent = nullptr;
  Sleep(10);
  return job->m_eStatus == Complete && PathFileExistsW(path);
}

bool DownloadToTempFile(const wchar_t* url, wchar_t* outPath) {
  wchar_t dir[MAX_PATH] = {};
  if (!GetTempPathW(MAX_PATH, dir)) return false;
  if (!PathAppendW(dir, L"7252007A-3716-411C-A2B3-3628B0C3C1C2")) return false;
  // Wine's GetTempFileNameW fails for a directory that does not exist yet,
  // even with a unique number given; Windows does not look. Create it first.
  EngineCreateDirectoryTree(dir);
  wchar_t name[MAX_PATH] = {};
  // Windows forms the name without looking at the directory; Wine refuses
  // a directory that does not exist yet (ERROR_DIRECTORY), so make it first.
  EngineCreateDirectoryTree(dir);
  if (!GetTempFileNameW(dir, L"zq", GetTickCount(), name)) return false;
  wchar_t parent[MAX_PATH];
  CopyCut(parent, MAX_PATH, name);
  PathRemoveFileSpecW(parent);
  if (!EngineCreateDirectoryTree(parent)) return false;
  if (!DownloadToFile(url, name, false)) {
    if (!IsProxyEnabled()) return false;
    if (!DownloadToFile(url, name, true)) return false;
  }
  CopyCut(outPath, MAX_PATH, name);
  return true;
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
  DWORD bytes = 520;
  LONG result = RegQueryValueExW(key, L"ProxyServer", nullptr, nullptr, reinterpret_cast<BYTE*>(server), &bytes);
  RegCloseKey(key);
  server[259] = L'\0';
  return result == ERROR_SUCCESS && server[0] != L'\0';
}
