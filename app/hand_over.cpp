#include "app/hand_over.h"

#include <shlwapi.h>
#include <tlhelp32.h>

#include <string>

#include "util/file_util.h"
#include "base/command_line.h"
#include "qbupdate/updater_contract.h"

namespace {

// Gives the application its time to end; true when it had to be ended.
bool EndApplication(DWORD app_process_id) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, app_process_id);
  if (process == nullptr) return false;  // gone already, or not ours to end
  bool forced = false;
  if (WaitForSingleObject(process, kAppExitWaitMs) != WAIT_OBJECT_0) {
    TerminateProcess(process, 0);
    forced = true;
  }
  CloseHandle(process);
  return forced;
}

}  // namespace

void HandOverToApplication(HWND main_window, DWORD app_process_id, const wchar_t* app_dir,
                           const wchar_t* main_executable, const wchar_t* installed_version) {
  PostMessageW(main_window, qbupdate::kUpdateReadyMessage, qbupdate::kUpdateReadyWParam,
               qbupdate::kUpdateReadyLParam);
  bool forced = EndApplication(app_process_id);
  TerminateAppInstances();
  if (forced) SwapInNewExecutable(app_dir);

  base::CommandLine switches;
  switches.AddSwitch(qbupdate::kSwitchUpdated, L"");
  switches.AddSwitchNumber(qbupdate::kSwitchUpdaterPid, static_cast<int>(GetCurrentProcessId()));
  switches.AddSwitch(qbupdate::kSwitchPreviousVersion, installed_version);
  std::wstring text = switches.ToCommandLineString();
  wchar_t arguments[kPathChars];
  if (CopyPath(arguments, text.c_str()) != kFormatOk) return;  // cut switches would lie
  StartProcess(main_executable, arguments);
}

void TerminateAppInstances() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self || lstrcmpiW(entry.szExeFile, qbupdate::kMainExecutable) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    TerminateProcess(process, 0);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
}

void SwapInNewExecutable(const wchar_t* app_dir) {
  wchar_t current[kPathChars], fresh[kPathChars], old[kPathChars];
  JoinPath(current, app_dir, qbupdate::kMainExecutable);
  JoinPath(fresh, app_dir, qbupdate::kNewMainExecutable);
  JoinPath(old, app_dir, qbupdate::kOldMainExecutable);
  if (PathFileExistsW(old)) DeletePath(old);
  if (!PathFileExistsW(fresh)) return;
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED;
  MoveFileExW(current, old, flags);
  MoveFileExW(fresh, current, flags);
  DeletePath(old);
}
