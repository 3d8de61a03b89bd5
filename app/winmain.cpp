// qbupdate.exe: started by the application with switches, runs one update
// and ends; exit code 1 when an update was unpacked, 0 otherwise. It runs
// with the rights of whoever started it; the install of an application
// folder that user cannot change is done by a second, elevated start of
// this program (app/elevated_install.h). Started by the uninstaller with
// --uninstall-cleanup, it removes its own leftovers.
#include <windows.h>
#include <shlwapi.h>

#include <time.h>

#include <memory>
#include <optional>
#include <string>

#include "app/app_process.h"
#include "app/dll_search.h"
#include "app/elevated_install.h"
#include "app/hand_over.h"
#include "app/uninstall_cleanup.h"
#include "app/run_result.h"
#include "app/update_run.h"
#include "app/way_back.h"
#include "base/command_line.h"
#include "download/temp_folder_record.h"
#include "package_download/package_download.h"
#include "install/install_lock.h"
#include "install/install_package.h"
#include "install/update_folder.h"
#include "qbupdate/updater_contract.h"
#include "base/strings/sys_string_conversions.h"
#include "util/file_version.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/log.h"
#include "util/write_access.h"

#ifdef QB_TEST_FOLDER_DESCRIPTOR
#include <sddl.h>
#endif

namespace {

// Whether the user who started the updater can change the folder, from its
// security descriptor; false when that cannot be told.
bool UserCanChange(const std::wstring& app_dir) {
  bool writable = false;
#ifdef QB_TEST_FOLDER_DESCRIPTOR
  // A build for tests only: Wine keeps no access lists on disk, so the
  // folder's descriptor comes from the environment where a test sets one.
  wchar_t sddl[2048];
  const DWORD length = GetEnvironmentVariableW(L"QB_TEST_FOLDER_DESCRIPTOR", sddl, 2048);
  if (length > 0 && length < 2048) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    platform::ScopedKernelHandle token = UserTokenWithoutElevation();
    const bool decided = token &&
                         ConvertStringSecurityDescriptorToSecurityDescriptorW(
                             sddl, SDDL_REVISION_1, &descriptor, nullptr) &&
                         DescriptorLetsTokenChange(descriptor, token.get(), &writable);
    if (descriptor != nullptr) LocalFree(descriptor);
    return decided && writable;
  }
#endif
  return FolderIsWritableByUser(app_dir, &writable) && writable;
}

// The forced-end wait of this run: the application's, else the build's.
DWORD ChosenAppExitWaitMs() {
  uint32_t seconds = 0;
  return base::CommandLine::Current()->SwitchNumber(qbupdate::kSwitchAppExitWait, &seconds)
             ? qbupdate::BoundAppExitWaitSeconds(seconds) * 1000u
             : BuiltAppExitWaitMs();
}

// The application's window and process from the switches, the process
// opened into |*process| when they are the application's; none otherwise.
Application ApplicationOf(const std::wstring& app_dir, const wchar_t* main_executable,
                          platform::ScopedKernelHandle* process) {
  const base::CommandLine& switches = *base::CommandLine::Current();
  uint32_t window = 0, process_id = 0;
  switches.SwitchNumber(qbupdate::kSwitchAppWindow, &window);
  switches.SwitchNumber(qbupdate::kSwitchAppPid, &process_id);
  HWND handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  *process = OpenApplication(handle, process_id, app_dir.c_str());
  if (!*process) {
    handle = nullptr;
    process_id = 0;
  }
  return Application{handle,          process_id, process->get(), app_dir,
                     main_executable, ChosenAppExitWaitMs(),
                     switches.switches().count(qbupdate::kSwitchAppReportsHealth) != 0};
}

// --rollback: the previous release back, for support. No window is needed;
// one that is the application's is handed over to.
int RunRollback(const Application& app, qbupdate::UpdateResult* result) {
  std::string before;
  if (GetFileVersionText(app.main_executable, &before)) result->version_before = result->version_after = before;
  std::string restored;
  if (!RollBack(app.dir, &restored)) {
    result->outcome = qbupdate::UpdateOutcome::kInstallFailed;
    return qbupdate::kUpdaterExitNothingDone;
  }
  result->outcome = qbupdate::UpdateOutcome::kRolledBack;
  result->version_after = restored;
  return qbupdate::kUpdaterExitUpdated;
}

// The elevated step: undo a cut install, then install |release| if one is
// named, or else see to the kept releases (a rollback, a waiting release).
// It hands over to nobody; the process that started it does, as its exit
// code says (app/elevated_install.h).
int RunElevatedStep(const std::wstring& app_dir, const std::wstring& release,
                    const std::wstring& channel_id) {
  if (CurrentInstallerRights() == InstallerRights::User) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...ELEVATED INSTALL REFUSED: the folder is the user's");
    return qbupdate::kUpdaterExitNothingDone;
  }
  InstallLock install_lock(app_dir, InstallerRights::Administrator);
  if (install_lock.no_folder()) return qbupdate::kUpdaterExitNothingDone;
  if (!install_lock.held()) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...ANOTHER UPDATER RUNS FOR THIS APPLICATION");
    return qbupdate::kUpdaterExitNothingDone;
  }
  WriteLog(kLogLevelUpdate, "[update] Run Update...ELEVATED INSTALL %lu", GetCurrentProcessId());
  if (!RecoverInterruptedInstall(app_dir)) return qbupdate::kUpdaterExitNothingDone;
  wchar_t main_executable[kPathChars];
  JoinPath(main_executable, app_dir.c_str(), qbupdate::kMainExecutable);
  platform::ScopedKernelHandle process;
  const Application app = ApplicationOf(app_dir, main_executable, &process);
  // The first process keeps the record of the run; this one's outcome goes
  // back to it as the exit code.
  qbupdate::UpdateResult step_result;
  if (base::CommandLine::Current()->switches().count(qbupdate::kSwitchRollback) != 0)
    return RunRollback(app, &step_result);
  if (release.empty()) {
    const std::optional<KeptReleaseStep> kept = KeptReleasesFirst(app, &step_result);
    return static_cast<int>(kept ? ElevatedExitCode(*kept) : qbupdate::kUpdaterExitNothingDone);
  }
  KeptReleaseStep step{qbupdate::UpdateOutcome::kNone, false, false};
  RunUpdate(new UpdateContext{app.window, app.process_id, app_dir, channel_id, &step_result,
                              release, app.exit_wait_ms, app.reports_health, &step, 0});
  return static_cast<int>(ElevatedExitCode(step));
}

// The process from its switches to its exit code.
int RunProcess() {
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

  std::wstring channel_id = switches.SwitchValue(qbupdate::kSwitchChannel);
  // A folder its user can change is the user's install: it is updated with
  // the user's rights, and nothing there is trusted more than the user.
  SetInstallerRights(UserCanChange(app_dir) ? InstallerRights::User
                                            : InstallerRights::Administrator);
  if (uninstall_cleanup) return RunUninstallCleanup(app_dir);
  if (switches.switches().count(kSwitchElevatedInstall) != 0)
    return RunElevatedStep(app_dir, switches.SwitchValue(kSwitchElevatedInstall),
                           channel_id.empty() ? L"home" : channel_id);

  // One updater per application, and a cut install undone, before the
  // window is looked at: a half-installed application may never start far
  // enough to pass a valid one. The lock is held until the process ends.
  // Where the install needs an administrator, the elevated step does both.
  std::unique_ptr<InstallLock> install_lock;
  DWORD first_step_code = qbupdate::kUpdaterExitNothingDone;
  const bool rollback = switches.switches().count(qbupdate::kSwitchRollback) != 0;
  if (CurrentInstallerRights() == InstallerRights::User) {
    install_lock = std::make_unique<InstallLock>(app_dir, InstallerRights::User);
    // No folder: nothing there to update, nor a log to write.
    if (install_lock->no_folder()) return qbupdate::kUpdaterExitNothingDone;
    if (!install_lock->held()) {
      WriteLog(kLogLevelUpdate, "[update] Run Update...ANOTHER UPDATER RUNS FOR THIS APPLICATION");
      return qbupdate::kUpdaterExitNothingDone;
    }
    // A package download that nothing can go on from goes, under the lock.
    RemoveUnrecordedPackageDownload(app_dir);
    if (!RecoverInterruptedInstall(app_dir)) return qbupdate::kUpdaterExitNothingDone;
  } else if (!rollback && InterruptedInstallMayWait(app_dir)) {
    // (A rollback's elevated step undoes a cut install first itself.)
    RunElevatedInstall(L"", &first_step_code);
  }
  // What cut runs left: private temporary folders that no live run holds.
  temp_files::RemoveStaleFolders();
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

  wchar_t main_executable[kPathChars];
  JoinPath(main_executable, app_dir.c_str(), qbupdate::kMainExecutable);
  if (rollback) {
    if (CurrentInstallerRights() == InstallerRights::User) {
      platform::ScopedKernelHandle process;
      const Application app = ApplicationOf(app_dir, main_executable, &process);
      const int code = RunRollback(app, &result);
      if (code == qbupdate::kUpdaterExitUpdated && app.process_id != 0)
        HandOverToApplication(app.window, app.process, app_dir.c_str(), main_executable,
                              base::AnsiToWide(result.version_before).c_str(), app.exit_wait_ms,
                              false);
      return code;
    }
    DWORD code = 0;
    const bool ran = RunElevatedInstall(L"", &code);
    result.outcome = ran && code == qbupdate::kUpdaterExitUpdated
                         ? qbupdate::UpdateOutcome::kRolledBack
                         : qbupdate::UpdateOutcome::kInstallFailed;
    std::string now;
    if (GetFileVersionText(main_executable, &now)) result.version_after = now;
    return ran ? static_cast<int>(code) : qbupdate::kUpdaterExitNothingDone;
  }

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
  if (channel_id.empty()) {
    WriteLog(kLogLevelUpdate, "[update] No CID from App");
    channel_id = L"home";
  }
  return RunUpdate(new UpdateContext{main_window, app_process_id, app_dir, channel_id, &result,
                                     L"", ChosenAppExitWaitMs(),
                                     switches.switches().count(qbupdate::kSwitchAppReportsHealth) != 0,
                                     nullptr, first_step_code})
             ? qbupdate::kUpdaterExitUpdated
             : qbupdate::kUpdaterExitNothingDone;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL by name.
  RestrictDllSearchToSystemFolder();
  const int exit_code = RunProcess();
  // A log that a full volume kept out says so where it still can.
  ReportLostLogLines(static_cast<unsigned>(exit_code));
  return exit_code;
}
