// qbupdate.exe --uninstall-cleanup --app-dir=DIR, run by the application's
// uninstaller: removes what the updater keeps for DIR outside the files the
// installer put there, APPDIR\.update (the staging of an install, its
// backup and journal, a cut package download), the download's record in the
// registry of the uninstaller's kind (ProcessRecordRoot) and the folder's
// release state in the user's.
#pragma once

#include <string>

// The process exit code: qbupdate::kUpdaterExitNothingDone when nothing of
// the updater is left for |app_dir|, qbupdate::kUpdaterExitCleanupIncomplete
// when another updater runs for it or something could not go yet (a file
// still in use is deleted at the next restart of Windows, where the folder
// is not the user's to change).
int RunUninstallCleanup(const std::wstring& app_dir);
