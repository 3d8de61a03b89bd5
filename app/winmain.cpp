// qbupdate.exe: started by the application with switches, runs one update
// and ends; exit code 1 when an update was unpacked, 0 otherwise. Started by
// the uninstaller with --uninstall-cleanup, it removes its own leftovers.
#include <windows.h>
#include <shlwapi.h>

#include <time.h>

#include <string>

#include "app/app_process.h"
#include "app/dll_search.h"
#include "install/install_lock.h"
#include "install/install_package.h"
#include "app/uninstall_cleanup.h"
#include "app/run_result.h"
#include "app/update_run.h"
#include "base/command_line.h"
#include "qbupdate/updater_contract.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/log.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL by name.
  RestrictDllSearchToSystemFolder();
  base::CommandLine::InitForCurrentProcess();
  const base::CommandLine& switches = *base::CommandLine::Current();

  const std::wstring app_dir = switches.SwitchValue(qbupdate::kSwitchAppDir);
  // The uninstaller's call: no update, no window needed.
  const bool uninstall_cleanup = switches.switches().count(qbupdate::kSwitchUninstallCleanup) != 0;
  // Without it the log is not set up yet: nothing to say. An uninstaller
  // that gave no folder has nothing cleaned, which its exit code must not
  // hide.
  if (app_dir.empty())
    return uninstall_cleanup ? qbupdate::kUpdaterExitCleanupIncomplete
                             : qbupdate::kUpdaterExitNothingDone;
  uint32_t app_process_id = 0;
  switches.SwitchNumber(qbupdate::kSwitchAppPid, &app_process_id);
  uint32_t log_level = 1;
  switches.SwitchNumber(qbupdate::kSwitchLogLevel, &log_level);

  LogSettings log = {};
  log.notify_window = nullptr;
  log.level_threshold = log_level;
  wchar_t log_path[kPathChars];
  CopyPath(log_path, app_dir.c_str());
  AppendPath(log_path, L"User Data");
  AppendPath(log_path, L"Log");
  AppendPath(log_path, L"update.log");
  CopyPath(log.path, log_path);
  InitLog(log);

  if (uninstall_cleanup) return RunUninstallCleanup(app_dir);

  // One updater per application, and a cut install undone, before the
  // window is looked at: a half-installed application may never start far
  // enough to pass a valid one. The lock is held until the process ends.
  InstallLock install_lock(app_dir);
  if (!install_lock.held()) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...ANOTHER UPDATER RUNS FOR THIS APPLICATION");
    return qbupdate::kUpdaterExitNothingDone;
  }
  // Whatever way the run ends from here, it leaves its record (a second
  // updater, stopped above, leaves the first one's alone).
  qbupdate::UpdateResult result;
  result.outcome = qbupdate::UpdateOutcome::kNotStarted;
  struct RecordAtEnd {
    const std::wstring& app_dir;
    qbupdate::UpdateResult& result;
    ~RecordAtEnd() {
      // Nothing is logged either way: the log's last line tells where the
      // run ended, and applications and the docs read it so.
      result.time = static_cast<uint64_t>(_time64(nullptr));
      WriteUpdateResult(app_dir.c_str(), result);
    }
  } record_at_end{app_dir, result};
  if (!RecoverInterruptedInstall(app_dir)) return qbupdate::kUpdaterExitNothingDone;

  uint32_t window = 0;
  if (!switches.SwitchNumber(qbupdate::kSwitchAppWindow, &window)) {
    WriteLog(kLogLevelUpdate, "[update] No main dialog window");
    return qbupdate::kUpdaterExitNothingDone;
  }
  HWND main_window = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  // With a process to hand over to, the window must be that process's and
  // the process the application: the switches come from whoever started us.
  if (!IsWindow(main_window) ||
      (app_process_id != 0 && !IsApplicationWindow(main_window, app_process_id, app_dir.c_str()))) {
    WriteLog(kLogLevelUpdate, "[update] Main dialog window is invalid");
    return qbupdate::kUpdaterExitNothingDone;
  }
  std::wstring channel_id = switches.SwitchValue(qbupdate::kSwitchChannel);
  if (channel_id.empty()) {
    WriteLog(kLogLevelUpdate, "[update] No CID from App");
    channel_id = L"home";
  }
  return RunUpdate(new UpdateContext{main_window, app_process_id, app_dir, channel_id, &result})
             ? qbupdate::kUpdaterExitUpdated
             : qbupdate::kUpdaterExitNothingDone;
}
