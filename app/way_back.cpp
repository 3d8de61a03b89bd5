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

// What this start makes of release |kept|, started |*starts| times so far,
// with |installed| in place; counts it in |*starts|. None: another release
// is installed, and the kept one's journal no longer fits.
Probation Judge(const std::wstring& app_dir, const std::string& kept, uint32_t* starts,
                const std::string& installed) {
  if (kept != installed) return Probation::None;
  if (ReportedHealthyVersion(app_dir) == installed) return Probation::Proven;
  if (*starts >= qbupdate::kHealthStarts) return Probation::Due;
  ++*starts;
  return Probation::Counting;
}

std::wstring UserSideProbationPath(const std::wstring& app_dir) {
  std::wstring path = app_dir;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + L"User Data\\config\\update-probation.ini";
}

bool WriteUserSideProbation(const std::wstring& app_dir, const std::string& version,
                            uint32_t starts) {
  GuardedFile file;
  if (file.Open(UserSideProbationPath(app_dir).c_str(), kUserDataLevels, GENERIC_WRITE,
                OPEN_ALWAYS) != GuardedOpen::Opened)
    return false;
  const std::string text = version + " " + std::to_string(starts) + "\r\n";
  DWORD written = 0;
  return SetFilePointer(file.handle(), 0, nullptr, FILE_BEGIN) == 0 &&
         SetEndOfFile(file.handle()) &&
         WriteFile(file.handle(), text.data(), static_cast<DWORD>(text.size()), &written,
                   nullptr) &&
         written == text.size();
}

}  // namespace

Probation CheckProbation(const std::wstring& app_dir, const std::string& installed_version) {
  UpdateFolder folder(app_dir);
  KeptReleaseRecord previous;
  if (!ReadKeptRelease(folder, KeptRelease::Previous, &previous)) return Probation::None;
  const Probation judged = Judge(app_dir, previous.version, &previous.starts, installed_version);
  if (judged == Probation::Proven)
    WriteLog(kLogLevelUpdate, "[update] Run Update...RELEASE %s REPORTED HEALTHY: %s NO LONGER KEPT",
             installed_version.c_str(), previous.previous_version.c_str());
  if (judged == Probation::None || judged == Probation::Proven)
    DropKeptRelease(folder, KeptRelease::Previous);
  else if (judged == Probation::Counting)
    RewriteKeptRelease(folder, KeptRelease::Previous, previous);
  return judged;
}

void StartUserSideProbation(const std::wstring& app_dir, const std::string& version) {
  WriteUserSideProbation(app_dir, version, 0);
}

Probation CheckUserSideProbation(const std::wstring& app_dir, const std::string& installed_version) {
  std::string text;
  {
    GuardedFile file;
    if (file.Open(UserSideProbationPath(app_dir).c_str(), kUserDataLevels, GENERIC_READ,
                  OPEN_EXISTING) != GuardedOpen::Opened)
      return Probation::None;
    char buffer[64];
    DWORD got = 0;
    if (ReadFile(file.handle(), buffer, sizeof(buffer), &got, nullptr)) text.assign(buffer, got);
  }
  // "VERSION STARTS\r\n", as written above; anything else ends it.
  const size_t space = text.find(' ');
  const bool whole = space != std::string::npos && space > 0 && text.size() >= space + 4 &&
                     text.size() <= space + 5 && text.compare(text.size() - 2, 2, "\r\n") == 0 &&
                     text.find_first_not_of("0123456789.") == space &&
                     text.find_first_not_of("0123456789", space + 1) == text.size() - 2;
  if (!whole) {
    EndUserSideProbation(app_dir);
    return Probation::None;
  }
  const std::string version = text.substr(0, space);
  uint32_t starts = static_cast<uint32_t>(std::stoul(text.substr(space + 1)));
  const Probation judged = Judge(app_dir, version, &starts, installed_version);
  if (judged == Probation::Proven)
    WriteLog(kLogLevelUpdate, "[update] Run Update...RELEASE %s REPORTED HEALTHY",
             installed_version.c_str());
  if (judged == Probation::Counting)
    WriteUserSideProbation(app_dir, version, starts);
  else
    EndUserSideProbation(app_dir);
  return judged;
}

void EndUserSideProbation(const std::wstring& app_dir) {
  DeleteFileW(UserSideProbationPath(app_dir).c_str());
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
