#include "app/hand_over.h"

#include <shlwapi.h>
#include <tlhelp32.h>

#include <string>

#include "app/app_process.h"
#include "base/command_line.h"
#include "platform/fs.h"
#include "qbupdate/updater_contract.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/process.h"

namespace {

// Whether `window` is still one of `process`'s: the handle is held, so the
// id cannot have gone to another process, but a window that was destroyed
// may have.
bool IsWindowOf(HWND window, HANDLE process) {
  DWORD owner = 0;
  return process != nullptr && GetWindowThreadProcessId(window, &owner) != 0 &&
         owner == GetProcessId(process);
}

}  // namespace

platform::ScopedKernelHandle OpenApplication(HWND main_window, DWORD app_process_id,
                                             const wchar_t* app_dir) {
  if (app_process_id == 0) return {};
  return OpenApplicationProcess(main_window, app_process_id, app_dir,
                                SYNCHRONIZE | PROCESS_TERMINATE);
}

AppReply AskApplication(HWND main_window, HANDLE process) {
  if (!IsWindowOf(main_window, process)) return AppReply::NotAsked;
  DWORD_PTR reply = 0;
  if (!SendMessageTimeoutW(main_window, qbupdate::kUpdateReadyMessage,
                           qbupdate::kUpdateReadyWParam, qbupdate::kUpdateReadyLParam,
                           SMTO_ABORTIFHUNG | SMTO_NORMAL, qbupdate::kUpdateReadyReplyMs, &reply))
    return AppReply::None;
  return qbupdate::IsLaterReply(reply) ? AppReply::Later : AppReply::None;
}

bool WaitForApplicationEnd(HANDLE process, DWORD wait_ms) {
  return process == nullptr || WaitForSingleObject(process, wait_ms) == WAIT_OBJECT_0;
}

void HandOverToApplication(HWND main_window, HANDLE process, const wchar_t* app_dir,
                           const wchar_t* main_executable, const wchar_t* installed_version,
                           DWORD app_exit_wait_ms, bool told) {
  // Given its time to end; ended by force after it.
  bool forced = false;
  if (process != nullptr) {
    if (!told && IsWindowOf(main_window, process))
      PostMessageW(main_window, qbupdate::kUpdateReadyMessage, qbupdate::kUpdateReadyWParam,
                   qbupdate::kUpdateReadyLParam);
    if (WaitForSingleObject(process, app_exit_wait_ms) != WAIT_OBJECT_0) {
      TerminateProcess(process, 0);
      forced = true;
    }
  }
  TerminateAppInstances(app_dir);
  if (forced) SwapInNewExecutable(app_dir);

  base::CommandLine switches;
  switches.AddSwitch(qbupdate::kSwitchUpdated, L"");
  switches.AddSwitchNumber(qbupdate::kSwitchUpdaterPid, static_cast<int>(GetCurrentProcessId()));
  switches.AddSwitch(qbupdate::kSwitchPreviousVersion, installed_version);
  // The whole line is bounded by the platform's limit in StartProcess, not
  // by a path buffer: a long install path must still relaunch. With this
  // process's own token: the rights of whoever started the updater, never
  // those of its elevated install step.
  if (!StartProcess(main_executable, switches.ToCommandLineString().c_str()))
    WriteLog(kLogLevelUpdate, "[update] Run Update...APPLICATION NOT RELAUNCHED");
}

void TerminateAppInstances(const wchar_t* app_dir) {
  platform::ScopedKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return;
  DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self ||
        lstrcmpiW(entry.szExeFile, qbupdate::kMainExecutable) != 0)
      continue;
    platform::ScopedKernelHandle process(
        OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID));
    if (process && IsImageInsideFolder(process.get(), app_dir)) TerminateProcess(process.get(), 0);
  }
}

void SwapInNewExecutable(const wchar_t* app_dir) {
  wchar_t current[kPathChars], fresh[kPathChars], old[kPathChars];
  JoinPath(current, app_dir, qbupdate::kMainExecutable);
  JoinPath(fresh, app_dir, qbupdate::kNewMainExecutable);
  JoinPath(old, app_dir, qbupdate::kOldMainExecutable);
  if (FileExists(old)) DeletePath(old);
  if (!FileExists(fresh)) return;
  platform::MoveReplacing(current, old);
  platform::MoveReplacing(fresh, current);
  DeletePath(old);
}
