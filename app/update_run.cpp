#include "app/update_run.h"

#include <shlwapi.h>
#include <time.h>

#include <memory>
#include <optional>
#include <string>

#include "app/config_store.h"
#include "app/elevated_install.h"
#include "util/file_version.h"
#include "util/paths.h"
#include "app/download_progress.h"
#include "app/hand_over.h"
#include "app/run_result.h"
#include "app/way_back.h"
#include "install/install_package.h"
#include "install/kept_release.h"
#include "install/update_folder.h"
#include "release/manifest_ini.h"
#include "package_download/package_download.h"
#include "util/log.h"
#include "app/query_url.h"
#include "release/update_gate.h"
#include "base/parallel.h"
#include "base/strings/sys_string_conversions.h"
#include "base/version/version.h"
#include "download/download.h"
#include "download/temp_files.h"
#include "mid/machine_id.h"
#include "qbupdate/updater_contract.h"

#ifndef QB_UPDATE_HOST_TEXT
#error "QB_UPDATE_HOST_TEXT names the update host; the build sets it"
#endif

namespace {

constexpr size_t kQueryChars = 2000;
// A manifest is a few short lines; anything larger is not one.
constexpr int64_t kManifestMaxBytes = 64 * 1024;

void Log(const char* text) { WriteLog(kLogLevelUpdate, "%s", text); }

// An installed version that does not parse counts as older than anything; an
// announced one that does not parse is never newer.
bool IsNewer(const std::wstring& installed, const std::wstring& announced) {
  std::unique_ptr<base::Version> current = base::Version::ParseVersion(base::WideToAnsi(installed));
  return !current || current->IsLowerThan(base::WideToAnsi(announced));
}

using Outcome = qbupdate::UpdateOutcome;

// The installed files' leftovers go while the application ends and starts
// again, which the hand-over spends its time waiting for (where the folder
// is not the user's, the elevated step has cleared up already).
void HandOverAndClearUp(const Application& app, const std::wstring& installed_version, bool told) {
  base::RunInParallel(2, 2, [&](unsigned, size_t task) {
    if (task == 1 && CurrentInstallerRights() == InstallerRights::User)
      RemoveInstallLeftovers(app.dir);
    else if (task == 0 && app.process_id != 0)
      HandOverToApplication(app.window, app.process, app.dir.c_str(), app.main_executable,
                            installed_version.c_str(), app.exit_wait_ms, told);
    return true;
  });
}

void RecordLastCheck(const std::wstring& app_dir) {
  wchar_t config_path[kPathChars];
  JoinPath(config_path, app_dir.c_str(), L"User Data\\config");
  AppendPath(config_path, L"config.ini");
  if (!WriteLastCheckTime(config_path, static_cast<int64_t>(_time64(nullptr))))
    Log("[update] Run Update...Write Last Check Time FAILED");
}

// Puts the release that waited for the application in place (CommitWaitingRelease).
bool InstallWaitingRelease(const Application& app, const std::string& installed,
                           std::string* version) {
  if (!CommitWaitingRelease(app.dir, installed, app.reports_health, version)) return false;
  WriteLog(kLogLevelUpdate, "[update] Run Update...WAITING RELEASE %s INSTALLED", version->c_str());
  RecordLastCheck(app.dir);
  return true;
}

// The application answered "later": the waiting release goes in once it
// has ended by itself, within the bound; an end the user chose is not
// followed by a relaunch. Meanwhile the record says deferred.
Outcome CommitWhenEnded(const Application& app, const std::string& installed,
                        qbupdate::UpdateResult* result) {
  result->outcome = Outcome::kDeferred;
  result->time = static_cast<uint64_t>(_time64(nullptr));
  WriteUpdateResult(app.dir.c_str(), *result);
  if (!WaitForApplicationEnd(app.process, qbupdate::kDeferredWaitSeconds * 1000)) {
    Log("[update] Run Update...THE APPLICATION DID NOT END: THE RELEASE WAITS FOR THE NEXT START");
    return Outcome::kDeferred;
  }
  std::string version;
  if (!InstallWaitingRelease(app, installed, &version))
    return version.empty() ? Outcome::kUpToDate : Outcome::kInstallFailed;
  RemoveInstallLeftovers(app.dir);
  result->version_after = version;
  return Outcome::kInstalled;
}

}  // namespace

std::optional<KeptReleaseStep> KeptReleasesFirst(const Application& app,
                                                 qbupdate::UpdateResult* result) {
  const UpdateFolder folder(app.dir);
  const bool previous = KeptReleaseMayWait(folder, KeptRelease::Previous);
  const bool waiting = KeptReleaseMayWait(folder, KeptRelease::Waiting);
  std::string installed;
  if ((!previous && !waiting) || !GetFileVersionText(app.main_executable, &installed))
    return std::nullopt;
  result->version_before = result->version_after = installed;
  // Where the folder is not the user's, the first process counts the
  // starts itself (app/way_back.h).
  if (previous && CurrentInstallerRights() == InstallerRights::User &&
      CheckProbation(app.dir, installed) == Probation::Due) {
    std::string restored;
    if (!RollBack(app.dir, &restored)) return KeptReleaseStep{Outcome::kInstallFailed, false, false};
    result->version_after = restored;
    return KeptReleaseStep{Outcome::kRolledBack, true, false};
  }
  if (!waiting) return std::nullopt;
  const AppReply reply = AskApplication(app.window, app.process);
  if (reply == AppReply::Later) return KeptReleaseStep{CommitWhenEnded(app, installed, result), false, false};
  std::string version;
  if (!InstallWaitingRelease(app, installed, &version)) {
    if (version.empty()) return std::nullopt;  // none, or not newer: the run goes on
    return KeptReleaseStep{Outcome::kInstallFailed, false, false};
  }
  result->version_after = version;
  return KeptReleaseStep{Outcome::kInstalled, true, reply != AppReply::NotAsked};
}

bool RunUpdate(UpdateContext* context) {
  const HWND main_window = context->main_window;
  const DWORD app_process_id = context->app_process_id;
  const std::wstring app_dir = context->app_dir;
  const std::wstring channel_id = context->channel_id;
  qbupdate::UpdateResult* const result = context->result;
  const std::wstring elevated_release = context->elevated_release;
  const DWORD app_exit_wait_ms = context->app_exit_wait_ms;
  const bool reports_health = context->reports_health;
  KeptReleaseStep* const elevated_step = context->elevated_step;
  const DWORD first_step_code = context->first_step_code;
  delete context;
  // Every way out of the run names its outcome for the record; the files
  // changed in two of them.
  auto end = [result](qbupdate::UpdateOutcome outcome) {
    result->outcome = outcome;
    return outcome == Outcome::kInstalled || outcome == Outcome::kRolledBack;
  };
  // The elevated step asks the application, but the hand-over is the
  // process's that started it, with that one's rights.
  const bool hands_over = elevated_release.empty();

  Log("[update] Run Update...");
  wchar_t main_executable[kPathChars];
  JoinPath(main_executable, app_dir.c_str(), qbupdate::kMainExecutable);
  if (!FileExists(main_executable)) return end(Outcome::kNotStarted);
  WriteLog(kLogLevelUpdate, "[update] Run Update...Start App:%s",
           base::WideToAnsi(main_executable).c_str());

  wchar_t config_path[kPathChars];
  JoinPath(config_path, app_dir.c_str(), L"User Data\\config");
  AppendPath(config_path, L"config.ini");
  CreateParentDirectories(config_path);
  // Held to the run's end: the id cannot go to another process meanwhile.
  const platform::ScopedKernelHandle app_process =
      OpenApplication(main_window, app_process_id, app_dir.c_str());
  const Application app{main_window,     app_process_id,   app_process.get(), app_dir,
                        main_executable, app_exit_wait_ms, reports_health};
  if (hands_over) {
    // The elevated step at the start has done this where the folder is not
    // the user's; it tells only what came of it.
    std::optional<KeptReleaseStep> kept =
        CurrentInstallerRights() == InstallerRights::User ? KeptReleasesFirst(app, result)
                                                          : ElevatedStepOutcome(first_step_code);
    if (kept) {
      if (CurrentInstallerRights() == InstallerRights::Administrator) {
        std::string now;
        if (GetFileVersionText(main_executable, &now)) result->version_after = now;
        if (kept->outcome == Outcome::kInstalled && reports_health)
          StartUserSideProbation(app_dir, result->version_after);
      }
      if (kept->hand_over)
        HandOverAndClearUp(app, base::AnsiToWide(result->version_before), kept->told);
      return end(kept->outcome);
    }
    std::string installed;
    if (CurrentInstallerRights() == InstallerRights::Administrator &&
        GetFileVersionText(main_executable, &installed) &&
        CheckUserSideProbation(app_dir, installed) == Probation::Due) {
      // Unproven after its starts: the elevated step takes it back.
      result->version_before = result->version_after = installed;
      DWORD code = 0;
      if (!RunElevatedInstall(L"", &code, true) || code != qbupdate::kUpdaterExitUpdated)
        return end(Outcome::kInstallFailed);
      if (GetFileVersionText(main_executable, &installed)) result->version_after = installed;
      HandOverAndClearUp(app, base::AnsiToWide(result->version_before), false);
      return end(Outcome::kRolledBack);
    }
  }

  // The elevated step follows a run that found the check due.
  if (elevated_release.empty()) {
    Log("[update] Run Update...Check Update Config");
    if (!IsCheckDue(config_path)) {
      Log("[update] Run Update...Check Update Failed");
      return end(Outcome::kNotDue);
    }
    Log("[update] Run Update...Check Update OK");
  }

  std::string machine_id;
  if (!mid::GetMachineId(&machine_id)) machine_id = "unknown";
  std::string version_text;
  if (!GetFileVersionText(main_executable, &version_text)) {
    Log("[update] Run Update...Check File Version FAILED");
    return end(Outcome::kNotStarted);
  }
  result->version_before = result->version_after = version_text;
  Log("[update] Run Update...Check File Version SUCCEEDED");
  const int install_flag = ReadInstallFlag(config_path);

  const std::wstring installed_version = base::AnsiToWide(version_text);
  // "nocache" is the tick count as "0x%8d": decimal, padded with spaces,
  // which are encoded like those of any other value.
  wchar_t nocache[32];
  FormatChars(nocache, 32, L"0x%8d", static_cast<int>(GetTickCount()));
  wchar_t query[kQueryChars];
  FormatChars(query, kQueryChars,
              L"http://%s/update.php?a=%s&m=%s&v=%s&s=%s&instapp=%d&nocache=%s",
              QB_UPDATE_HOST_TEXT, L"r", EncodeQueryValue(base::AnsiToWide(machine_id)).c_str(),
              EncodeQueryValue(installed_version).c_str(), EncodeQueryValue(channel_id).c_str(),
              install_flag, EncodeQueryValue(nocache).c_str());

  // Every temporary file of the run goes when the run ends, whatever way.
  temp_files::Scope temp_files_of_run;
  release::UpdateGate gate(channel_id, app_dir);
  std::string manifest_bytes;
  int64_t server_date = 0;
  if (!DownloadToMemory(query, kManifestMaxBytes, &manifest_bytes, &server_date)) {
    Log("[update] Run Update...DOWNLOAD URL FAILED");
    return end(Outcome::kCheckFailed);
  }
  Log("[update] Run Update...DOWNLOAD URL TO TEMP FILE SUCCEEDED!");
  const std::wstring manifest = DecodeManifestText(manifest_bytes);
  const std::wstring announced = ReadManifestValue(manifest, L"ver", kManifestVerChars);
  const std::wstring digest = ReadManifestValue(manifest, L"md5", kManifestMd5Chars);
  const std::wstring package_url = ReadManifestValue(manifest, L"url", kManifestUrlChars);
  gate.ReadManifest(manifest, server_date);
  // The engine holds kUrlChars - 1 characters: a longer URL would be cut and
  // the cut one fetched.
  if (announced.empty() || digest.empty() || package_url.empty() ||
      package_url.size() >= kUrlChars) {
    Log("[update] Run Update...CHECK UPDATE INI ITEMS FAILED");
    return end(Outcome::kCheckFailed);
  }
  if (!gate.AcceptManifest()) return end(Outcome::kVerificationFailed);
  if (!IsNewer(installed_version, announced)) {
    // A download kept for a later run is of the installed release or of one
    // it superseded: nothing will go on from it.
    RemovePackageDownloads(app_dir);
    // A signed build says which: the ordinary "up to date", or a signed
    // release older than the installed one served again.
    if (gate.IsSigned())
      Log(IsNewer(announced, installed_version)
              ? "[update] Run Update...SIGNED RELEASE OLDER THAN THE INSTALLED ONE"
              : "[update] Run Update...NO NEWER RELEASE");
    return end(IsNewer(announced, installed_version) ? Outcome::kRefusedOlder : Outcome::kUpToDate);
  }
  if (base::WideToAnsi(announced) == RolledBackRelease(UpdateFolder(app_dir))) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...RELEASE %s WAS ROLLED BACK: NOT INSTALLED AGAIN",
             base::WideToAnsi(announced).c_str());
    return end(Outcome::kUpToDate);
  }
  Log("[update] Run Update...Check Version OK");
  if (!elevated_release.empty() && announced != elevated_release) {
    // The server offers another release than the one the step was started
    // for: nobody was asked to consent to that one.
    Log("[update] Run Update...ELEVATED INSTALL STOPPED: another release is offered now");
    return end(Outcome::kVerificationFailed);
  }
  if (!gate.AcceptRelease(installed_version)) return end(Outcome::kVerificationFailed);
  if (elevated_release.empty() && CurrentInstallerRights() == InstallerRights::Administrator) {
    // The folder is not the user's: the install is the elevated step's,
    // which checks everything again itself; the hand-over stays here, with
    // this process's own rights.
    DWORD installed = 0;
    if (!RunElevatedInstall(announced, &installed)) {
      Log("[update] Run Update...ELEVATED INSTALL NOT STARTED");
      return end(Outcome::kInstallFailed);
    }
    // The elevated step tells whether it installed, and whether the
    // application has been asked.
    const std::optional<KeptReleaseStep> step = ElevatedStepOutcome(installed);
    if (!step) return end(Outcome::kInstallFailed);
    if (step->outcome == Outcome::kInstalled) {
      result->version_after = base::WideToAnsi(announced);
      if (reports_health) StartUserSideProbation(app_dir, result->version_after);
    }
    if (step->hand_over) HandOverAndClearUp(app, installed_version, step->told);
    return end(step->outcome);
  }

  // A delta whose base turns out to be changed on this machine is followed
  // by the release's full package, once.
  std::optional<PackageDownload> package_download;
  DownloadProgress progress(main_window, app_process_id, app_dir.c_str());
  // The application is asked once the release is staged and checked, before
  // anything of it moves in.
  bool deferred = false, told = false;
  InstallChoices choices;
  choices.version = base::WideToAnsi(announced);
  choices.previous_version = version_text;
  choices.keep_previous = reports_health;
  if (app_process_id != 0) {
    choices.deferred = &deferred;
    choices.defer = [&] {
      const AppReply reply = AskApplication(main_window, app.process);
      told = reply != AppReply::NotAsked;
      return reply == AppReply::Later;
    };
  }
  for (bool again = true; again;) {
    again = false;
    const std::wstring md5 = gate.PackageMd5(digest);
    package_download.emplace(app_dir, gate.DownloadDigest(md5), BuiltPackageDownloadSettings(),
                             gate.IsSigned());
    package_download->SetProgressObserver(
        [&progress](int64_t received, int64_t size) { progress.Tell(received, size); });
    if (!package_download->Run(gate.PackageUrl(package_url), gate.MaxPackageBytes())) {
      // Also where a body longer than the signed size ends.
      if (gate.IsSigned()) Log("[update] Run Update...DOWNLOAD ZIP URL FAILED");
      return end(Outcome::kDownloadFailed);
    }
    Log("[update] Run Update...DOWNLOAD ZIP URL OK");
    if (const platform::File* file = package_download->handle()) {
      uint64_t size = 0;
      if (file->GetSize(&size)) progress.Complete(static_cast<int64_t>(size));
    }
    // From here to the last installed entry the package is read through the
    // one handle that the download left open, and handles reopened from it,
    // which keep every writer out.
    const platform::File* held = package_download->handle();
    auto sha256 = [&](uint64_t size, unsigned char* out) {
      return package_download->ComputeSha256(size, out);
    };
    if (!gate.AcceptPackage(held, sha256) || held == nullptr) {
      package_download->Discard();
      return end(Outcome::kVerificationFailed);
    }
    bool digest_ok = false;
    auto check_digest = [&] {
      wchar_t computed[33];
      if (!package_download->ComputeMd5(computed)) {
        Log("[update] Run Update...CALC ZIP MD5 FAILED: the package is empty or cannot be read");
        return false;
      }
      Log("[update] Run Update...CALC ZIP MD5 OK");
      if (lstrcmpiW(computed, md5.c_str()) != 0) {
        WriteLog(kLogLevelUpdate,
                 "[update] Run Update...Check ZIP MD5 FAILED: the package's MD5 is %s, the "
                 "manifest's %s",
                 base::WideToAnsi(computed).c_str(), base::WideToAnsi(md5).c_str());
        return false;
      }
      Log("[update] Run Update...Check ZIP MD5 OK");
      digest_ok = true;
      return true;
    };
    const DeltaInstall delta_install{version_text, [&gate] { gate.NoteBaseDiffers(); }};
    if (!InstallPackage(*held, app_dir, check_digest, gate.StagedCheck(), delta_install, choices)) {
      package_download->Discard();
      // The staged release waits for the application, which answered "later".
      if (deferred) {
        const Outcome outcome = CommitWhenEnded(app, version_text, result);
        if (elevated_step != nullptr) *elevated_step = KeptReleaseStep{outcome, false, false};
        return end(outcome);
      }
      again = gate.SwitchToFullPackage();
      if (!again) return end(digest_ok ? Outcome::kInstallFailed : Outcome::kVerificationFailed);
    }
  }
  // Installed: should the run be cut before the package goes, the next
  // start finds a download that nothing names and removes it.
  package_download->Forget();
  Log("[update] Run Update...UNZIP PACKAGE OK AND POST A MESSAGE");

  RecordLastCheck(app_dir);
  RememberRolledBack(UpdateFolder(app_dir), std::string());
  if (hands_over)
    HandOverAndClearUp(app, installed_version, told);
  else {
    RemoveInstallLeftovers(app_dir);
    if (elevated_step != nullptr) *elevated_step = KeptReleaseStep{Outcome::kInstalled, true, told};
  }
  package_download->Discard();
  result->version_after = base::WideToAnsi(announced);
  return end(Outcome::kInstalled);
}
