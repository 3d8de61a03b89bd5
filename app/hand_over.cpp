#include "app/hand_over.h"

#include <shlwapi.h>
#include <tlhelp32.h>

#include <string>

#include "app/app_process.h"
#include "base/command_line.h"
#include "platform/fs.h"
#include "qbupdate/updater_contract.h"
#include "util/paths.h"
#include "util/process.h"

namespace {

// Gives the application its time to end, telling it first unless `told`;
// true when it had to be ended. Nothing is posted, waited for or ended
// unless the window and the process are the application's (checked again
// here: the process may have ended, and its id and window handle gone to
// others, since the start).
bool EndApplication(HWND main_window, DWORD app_process_id, const wchar_t* app_dir,
                    DWORD app_exit_wait_ms, bool told) {
  platform::ScopedKernelHandle process = OpenApplicationProcess(
      main_window, app_process_id, app_dir, SYNCHRONIZE | PROCESS_TERMINATE);
  if (!process) return false;  // gone already, or not the application
  if (!told)
    PostMessageW(main_window, qbupdate::kUpdateReadyMessage, qbupdate::kUpdateReadyWParam,
                 qbupdate::kUpdateReadyLParam);
  if (WaitForSingleObject(process.get(), app_exit_wait_ms) == WAIT_OBJECT_0) return false;
  TerminateProcess(process.get(), 0);
  return true;
}

}  // namespace

AppReply AskApplication(HWND main_window, DWORD app_process_id, const wchar_t* app_dir) {
  if (!IsApplicationWindow(main_window, app_process_id, app_dir)) return AppReply::NotAsked;
  DWORD_PTR reply = 0;
  if (!SendMessageTimeoutW(main_window, qbupdate::kUpdateReadyMessage,
                           qbupdate::kUpdateReadyWParam, qbupdate::kUpdateReadyLParam,
                           SMTO_ABORTIFHUNG | SMTO_NORMAL, qbupdate::kUpdateReadyReplyMs, &reply))
    return AppReply::None;
  return qbupdate::IsLaterReply(reply) ? AppReply::Later : AppReply::None;
}

bool WaitForApplicationEnd(HWND main_window, DWORD app_process_id, const wchar_t* app_dir,
                           DWORD wait_ms) {
  platform::ScopedKernelHandle process =
      OpenApplicationProcess(main_window, app_process_id, app_dir, SYNCHRONIZE);
  return !process || WaitForSingleObject(process.get(), wait_ms) == WAIT_OBJECT_0;
}

void HandOverToApplication(HWND main_window, DWORD app_process_id, const wchar_t* app_dir,
                           const wchar_t* main_executable, const wchar_t* installed_version,
                           DWORD app_exit_wait_ms, bool told) {
  bool forced = EndApplication(main_window, app_process_id, app_dir, app_exit_wait_ms, told);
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
  StartProcess(main_executable, switches.ToCommandLineString().c_str());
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
