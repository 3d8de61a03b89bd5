#include "app/elevated_install.h"

#include <shellapi.h>

#include "base/command_line.h"
#include "install/kept_release.h"
#include "install/update_folder.h"
#include "platform/long_path_win.h"
#include "platform/scoped_handle.h"
#include "qbupdate/updater_contract.h"
#include "util/paths.h"

bool RunElevatedInstall(const std::wstring& release, DWORD* exit_code, bool rollback) {
  wchar_t program[kPathChars];
  const DWORD length = GetModuleFileNameW(nullptr, program, kPathChars);
  if (length == 0 || length >= kPathChars) return false;
  // Only what the elevated step needs, each value as this process was given
  // it. The window and process are for asking the application and telling
  // it the download's progress (the step checks them itself); the hand-over
  // stays here.
  const base::CommandLine& own = *base::CommandLine::Current();
  base::CommandLine switches;
  for (const wchar_t* name :
       {qbupdate::kSwitchAppDir, qbupdate::kSwitchChannel, qbupdate::kSwitchLogLevel,
        qbupdate::kSwitchAppWindow, qbupdate::kSwitchAppPid}) {
    const std::wstring value = own.SwitchValue(name);
    if (!value.empty()) switches.AddSwitch(name, value);
  }
  // Bare ones.
  if (own.switches().count(qbupdate::kSwitchAppReportsHealth) != 0)
    switches.AddSwitch(qbupdate::kSwitchAppReportsHealth, L"");
  if (rollback || own.switches().count(qbupdate::kSwitchRollback) != 0)
    switches.AddSwitch(qbupdate::kSwitchRollback, L"");
  switches.AddSwitch(kSwitchElevatedInstall, release);
  const std::wstring parameters = switches.ToCommandLineString();
  SHELLEXECUTEINFOW shell = {};
  shell.cbSize = sizeof(shell);
  shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  shell.lpVerb = L"runas";
  shell.lpFile = program;
  shell.lpParameters = parameters.c_str();
  shell.nShow = SW_HIDE;
  if (!ShellExecuteExW(&shell) || shell.hProcess == nullptr) return false;
  platform::ScopedKernelHandle process(shell.hProcess);
  return WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0 &&
         GetExitCodeProcess(process.get(), exit_code);
}

bool InterruptedInstallMayWait(const std::wstring& app_dir) {
  const UpdateFolder folder(app_dir);
  if (KeptReleaseMayWait(folder, KeptRelease::Waiting)) return true;
  const std::wstring journal = folder.Join(kJournalName);
  if (GetFileAttributesW(platform::LongPath(journal).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

namespace {

using Outcome = qbupdate::UpdateOutcome;

// The step's outcomes and their codes, both ways.
struct StepCode {
  DWORD code;
  KeptReleaseStep step;
};
const StepCode kStepCodes[] = {
    {qbupdate::kUpdaterExitUpdated, {Outcome::kInstalled, true, false}},
    {kElevatedInstalledTold, {Outcome::kInstalled, true, true}},
    {kElevatedInstalledAfterEnd, {Outcome::kInstalled, false, false}},
    {kElevatedDeferred, {Outcome::kDeferred, false, false}},
    {kElevatedRolledBack, {Outcome::kRolledBack, true, false}},
};

}  // namespace

DWORD ElevatedExitCode(const KeptReleaseStep& step) {
  for (const StepCode& known : kStepCodes) {
    if (known.step.outcome == step.outcome && known.step.hand_over == step.hand_over &&
        (!step.hand_over || known.step.told == step.told))
      return known.code;
  }
  return qbupdate::kUpdaterExitNothingDone;
}

std::optional<KeptReleaseStep> ElevatedStepOutcome(DWORD exit_code) {
  for (const StepCode& known : kStepCodes) {
    if (known.code == exit_code) return known.step;
  }
  return std::nullopt;
}
