#include "app/way_back.h"

#include <windows.h>

#include "install/install_package.h"
#include "install/kept_release.h"
#include "qbupdate/updater_contract.h"
#include "util/file_version.h"
#include "util/guarded_file.h"
#include "util/log.h"
#include "util/paths.h"

namespace {

// The version the application's report names; empty without one. The file
// is the user's: no link is followed to it.
std::string ReportedHealthyVersion(const std::wstring& app_dir) {
  std::wstring path = app_dir;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += qbupdate::kHealthReportPath;
  GuardedFile file;
  if (file.Open(path.c_str(), kUserDataLevels, GENERIC_READ, OPEN_EXISTING) != GuardedOpen::Opened)
    return std::string();
  char buffer[qbupdate::kLargestHealthReport + 1];
  DWORD got = 0;
  std::string version;
  if (ReadFile(file.handle(), buffer, sizeof(buffer), &got, nullptr) &&
      qbupdate::ParseHealthReport(std::string(buffer, got), &version))
    return version;
  return std::string();
}

}  // namespace

Probation CheckProbation(const std::wstring& app_dir, const std::string& installed_version) {
  UpdateFolder folder(app_dir);
  KeptReleaseRecord previous;
  if (!ReadKeptRelease(folder, KeptRelease::Previous, &previous)) return Probation::None;
  if (previous.version != installed_version) {
    // Something else has been installed since: the journal no longer fits.
    DropKeptRelease(folder, KeptRelease::Previous);
    return Probation::None;
  }
  if (ReportedHealthyVersion(app_dir) == installed_version) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...RELEASE %s REPORTED HEALTHY: %s NO LONGER KEPT",
             installed_version.c_str(), previous.previous_version.c_str());
    DropKeptRelease(folder, KeptRelease::Previous);
    return Probation::Proven;
  }
  if (previous.starts >= qbupdate::kHealthStarts) return Probation::Due;
  ++previous.starts;
  RewriteKeptRelease(folder, KeptRelease::Previous, previous);
  return Probation::Counting;
}

bool RollBack(const std::wstring& app_dir, std::string* restored) {
  UpdateFolder folder(app_dir);
  KeptReleaseRecord previous;
  if (!ReadKeptRelease(folder, KeptRelease::Previous, &previous)) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...ROLLBACK: no previous release is kept");
    return false;
  }
  // From here the journal is the rollback's record: the start's recovery
  // undoes it, and finishes it should this run be cut.
  DeleteKeptRecord(folder, KeptRelease::Previous);
  if (!folder.WriteJournal(previous.journal)) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...ROLLBACK FAILED: the journal cannot be written");
    DropKeptRelease(folder, KeptRelease::Previous);
    return false;
  }
  const bool undone = RecoverInterruptedInstall(app_dir);
  // A journal left for the next start still needs the folders it names.
  if (folder.HasJournal()) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...ROLLBACK LEFT FOR THE NEXT START");
    return false;
  }
  // What is left there is the release taken back.
  DropKeptRelease(folder, KeptRelease::Previous);
  wchar_t main_executable[kPathChars];
  std::string now;
  if (!undone || !JoinPath(main_executable, app_dir.c_str(), qbupdate::kMainExecutable) ||
      !GetFileVersionText(main_executable, &now) || now != previous.previous_version) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...ROLLBACK FAILED: %s is not back",
             previous.previous_version.c_str());
    return false;
  }
  WriteLog(kLogLevelUpdate, "[update] Run Update...ROLLED BACK FROM %s TO %s",
           previous.version.c_str(), previous.previous_version.c_str());
  RememberRolledBack(folder, previous.version);
  *restored = now;
  return true;
}
