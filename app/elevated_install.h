// The one step that may need an administrator: the install itself. The
// updater runs with the rights of whoever started it; where the application
// folder is not the user's to change, it starts itself once more, elevated
// (the shell's "runas" verb), for the install of a release it has checked,
// and waits for that step to end. The elevated step trusts nothing the first
// one found: it fetches and checks the manifest itself, downloads and checks
// the package into its own folder, and installs.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "app/update_run.h"

// The switch of the elevated step: the release to install, as the
// manifest's "ver" gave it; empty: only undo a cut install and clean up.
constexpr wchar_t kSwitchElevatedInstall[] = L"elevated-install";

// What the elevated step did beyond kUpdaterExitNothingDone and
// kUpdaterExitUpdated (installed, the application not told yet), as its
// exit code: the process that started it hands over accordingly.
constexpr DWORD kElevatedInstalledTold = 5;      // installed; the application has had the message
constexpr DWORD kElevatedInstalledAfterEnd = 6;  // installed once the application ended ("later")
constexpr DWORD kElevatedDeferred = 7;           // waits for the application ("later")
constexpr DWORD kElevatedRolledBack = 8;         // the previous release is back
DWORD ElevatedExitCode(const KeptReleaseStep& step);
// None for kUpdaterExitNothingDone or an unknown code.
std::optional<KeptReleaseStep> ElevatedStepOutcome(DWORD exit_code);

// Starts this program elevated for |release| in the folder and channel of
// this process's own switches, and waits for it. True with its exit code in
// |*exit_code| when it ran; false when it could not be started (the
// elevation refused, for one).
// With |rollback| (or this process's own --rollback) the step takes the
// last update back instead.
bool RunElevatedInstall(const std::wstring& release, DWORD* exit_code, bool rollback = false);

// Whether a cut install or a waiting release (install/kept_release.h) may
// be in the update folder of |app_dir|: true when its record is there or
// when this process is not let in to see. (A kept previous release needs no
// elevated step until it is due: app/way_back.h.)
bool InterruptedInstallMayWait(const std::wstring& app_dir);
