#include "app/uninstall_cleanup.h"

#include <windows.h>

#include "download/temp_folder_record.h"
#include "install/install_lock.h"
#include "install/update_folder.h"
#include "package_download/package_download.h"
#include "platform/fs.h"
#include "release/release_state.h"
#include "qbupdate/updater_contract.h"
#include "util/log.h"

int RunUninstallCleanup(const std::wstring& app_dir) {
  // An updater that runs now would go on staging into the folder and write
  // its record again: the uninstaller ends the application first, and tries
  // again once that updater is gone.
  InstallLock lock(app_dir, CurrentInstallerRights());
  if (!lock.held()) {
    WriteLog(kLogLevelUpdate, "[update] Uninstall clean-up...ANOTHER UPDATER RUNS FOR THIS APPLICATION");
    return qbupdate::kUpdaterExitCleanupIncomplete;
  }
  // Cut runs' temporary folders and their records go too, so that the
  // program's key can go with the last record.
  temp_files::RemoveStaleFolders();
  // The folder's identity names the user's release state: it goes before
  // the folder does.
  const bool state_gone = release::ForgetUserReleaseState(app_dir);
  const bool record_gone = DeletePackageDownloadRecord(app_dir) && state_gone;
  const UpdateFolder folder(app_dir);
  // Links inside are removed themselves, never followed.
  RemoveTreeNowOrAtRestart(folder.path());
  const bool folder_gone = !platform::PathExists(folder.path());
  if (!record_gone) {
    WriteLog(kLogLevelUpdate, "[update] Uninstall clean-up...REGISTRY RECORD NOT DELETED");
  } else if (!folder_gone) {
    WriteLog(kLogLevelUpdate, "[update] Uninstall clean-up...UPDATE FOLDER LEFT FOR THE RESTART");
  } else {
    WriteLog(kLogLevelUpdate, "[update] Uninstall clean-up...DONE");
  }
  return record_gone && folder_gone ? qbupdate::kUpdaterExitNothingDone
                                    : qbupdate::kUpdaterExitCleanupIncomplete;
}
