// The way back to the previous release (ReportHealthy in the contract
// header): an update made with --app-reports-health keeps the files it
// replaced (install/kept_release.h) until the new release has reported
// healthy; one that has not after qbupdate::kHealthStarts starts of the
// updater is taken back at the next, and support can take the last update
// back on demand (--rollback).
#pragma once

#include <string>

enum class Probation {
  None,      // no previous release kept
  Proven,    // the installed release reported healthy: the kept files went
  Counting,  // not yet: this start was counted
  Due,       // not after kHealthStarts starts: roll back now
};

// At a start of the updater with |installed_version| in place: reads the
// kept previous release and the application's health report, counts this
// start or drops the kept files, and says which.
Probation CheckProbation(const std::wstring& app_dir, const std::string& installed_version);

// Where the folder is not the user's, the kept release lies in the
// administrator's update folder, but its starts are counted by the process
// the application started, so that a start costs no prompt: in
// "User Data\config\update-probation.ini", written by that process after
// the elevated step installed |version| keeping the previous release. Only
// a rollback (Due) needs the elevated step; a proven release's kept files
// go with the next install. The file is the user's: at worst its user makes
// the updater ask for a rollback (as --rollback does) or never, as without
// --app-reports-health.
void StartUserSideProbation(const std::wstring& app_dir, const std::string& version);
Probation CheckUserSideProbation(const std::wstring& app_dir, const std::string& installed_version);
void EndUserSideProbation(const std::wstring& app_dir);

// Puts the kept previous release back through its journal, all of it or
// nothing (a cut rollback is finished by the next start's recovery). True
// when it is back; |*restored| then names its version, and the log says so.
// The release taken back is not installed again (RolledBackRelease).
bool RollBack(const std::wstring& app_dir, std::string* restored);
