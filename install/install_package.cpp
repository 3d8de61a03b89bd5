#include "install/install_package.h"

#include <windows.h>

#include <stdio.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "install/install_commit.h"
#include "install/install_journal.h"
#include "install/kept_release.h"
#include "install/package_patches.h"
#include "install/package_stage.h"
#include "install/update_folder.h"
#include "base/parallel.h"
#include "base/strings/sys_string_conversions.h"
#include "base/version/version.h"
#include "package/zip_reader.h"
#include "platform/fs.h"
#include "util/log.h"

namespace {

// Threads, each with a handle to the package, that unpack it into staging.
constexpr unsigned kStageThreads = 4;

// |line| is the whole log line, with the fault's path and reason to fill in.
void LogFault(const char* line, const InstallFault& fault) {
  WriteLog(kLogLevelUpdate, line, base::WideToAnsi(fault.path).c_str(), fault.reason.c_str());
}

// What an incomplete undo names: the file it could not put back.
std::string StuckText(const std::wstring& stuck) {
  return base::WideToAnsi(stuck) + " cannot be put back (in use?); the next start goes on";
}

void LogStuck(const std::wstring& stuck) {
  WriteLog(kLogLevelUpdate, "[update] Run Update...UNDO LEFT FOR THE NEXT START: %s",
           StuckText(stuck).c_str());
}

// The moves and new directories for the staged plan, from what the
// application directory holds now, looked at through |app| (held): every
// existing directory on a path is opened from its parent and held from
// here to the install's end, so a link there (a "plugins" junction to
// elsewhere) is refused now and cannot appear later.
bool PlanMoves(const StagePlan& plan, HeldFolderTree* app, InstallJournal* journal,
               InstallFault* fault) {
  std::set<std::wstring> dirs_seen, new_dirs, files_seen, freed;
  // Each existing directory is listed once (under Wine each look at a name
  // waits on the server). Nothing can be below a directory that is missing,
  // so it is not looked for there; should the directory appear before the
  // commit, the commit's making of it fails. A name the removals free is
  // missing by the time anything comes in.
  std::map<std::wstring, std::map<std::wstring, DWORD>> listings;
  auto listed_attributes = [&](const std::wstring& relative, DWORD* attributes) {
    std::wstring dir, name;
    SplitRelative(relative, &dir, &name);
    auto listed = listings.find(FoldCase(dir));
    if (listed == listings.end()) {
      std::map<std::wstring, DWORD> names;
      std::vector<HeldFolder::Entry> entries;
      const HeldFolder* folder = app->Folder(dir);
      if (folder != nullptr && folder->List(&entries)) {
        for (const HeldFolder::Entry& entry : entries)
          names.emplace(FoldCase(entry.name), entry.attributes);
      }
      listed = listings.emplace(FoldCase(dir), std::move(names)).first;
    }
    auto found = listed->second.find(FoldCase(name));
    if (found == listed->second.end()) return false;
    *attributes = found->second;
    return true;
  };
  auto attributes_of = [&](const std::wstring& relative, DWORD* attributes) {
    std::wstring dir, name;
    SplitRelative(relative, &dir, &name);
    if (freed.count(FoldCase(relative)) || new_dirs.count(FoldCase(dir))) return false;
    return listed_attributes(relative, attributes);
  };
  auto is_plain_directory = [](DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  // Held from here on; a link refused.
  auto is_own_directory = [&](const std::wstring& dir, DWORD attributes) {
    return is_plain_directory(attributes) && app->Folder(dir) != nullptr;
  };
  auto add_directory = [&](const std::wstring& dir) {
    const std::wstring folded = FoldCase(dir);
    if (!dirs_seen.insert(folded).second) return true;
    DWORD attributes = 0;
    if (!attributes_of(dir, &attributes)) {
      journal->new_directories.push_back(dir);
      new_dirs.insert(folded);
      return true;
    }
    if (is_own_directory(dir, attributes)) return true;
    fault->path = dir;
    fault->reason = "a link or a file where the package has a directory";
    return false;
  };
  // A removal is made only of what is installed, and only through the
  // application's own directories; a link is removed as a link.
  auto plan_removal = [&](const std::wstring& path, bool directory) {
    for (size_t cut = path.find(L'\\'); cut != std::wstring::npos; cut = path.find(L'\\', cut + 1)) {
      const std::wstring parent = path.substr(0, cut);
      DWORD attributes = 0;
      if (!listed_attributes(parent, &attributes)) return true;
      if (is_own_directory(parent, attributes)) continue;
      fault->path = parent;
      fault->reason = "a link or a file where the release removes something below a directory";
      return false;
    }
    DWORD attributes = 0;
    if (!listed_attributes(path, &attributes)) return true;
    if (directory != is_plain_directory(attributes) ||
        (directory && !is_own_directory(path, attributes))) {
      fault->path = path;
      fault->reason = directory ? "a link or a file where the release removes a directory"
                                : "a directory where the release removes a file";
      return false;
    }
    (directory ? journal->removed_directories : journal->removed_files).push_back(path);
    freed.insert(FoldCase(path));
    return true;
  };
  for (const std::wstring& file : plan.removed_files) {
    if (!plan_removal(file, false)) return false;
  }
  for (const std::wstring& dir : plan.removed_directories) {
    if (!plan_removal(dir, true)) return false;
  }
  for (const StagePlan::Item& item : plan.items) {
    // Parents first, so that the journal's directories can be made in order.
    for (size_t cut = item.path.find(L'\\'); cut != std::wstring::npos;
         cut = item.path.find(L'\\', cut + 1)) {
      if (!add_directory(item.path.substr(0, cut))) return false;
    }
    if (item.directory) {
      if (!add_directory(item.path)) return false;
      continue;
    }
    if (!files_seen.insert(FoldCase(item.path)).second) continue;
    // A link in a file's place is moved aside like a file; it is never
    // written through.
    DWORD attributes = 0;
    const bool there = attributes_of(item.path, &attributes);
    if (there && is_plain_directory(attributes)) {
      fault->path = item.path;
      fault->reason = "a directory of that name is installed";
      return false;
    }
    journal->moves.push_back({item.path, there});
  }
  for (const std::wstring& dir : journal->new_directories) {
    if (files_seen.count(FoldCase(dir))) {
      fault->path = dir;
      fault->reason = "both a file and a directory in the package";
      return false;
    }
  }
  return true;
}

// Unpacks the package into a new staging folder, one thread for each of
// |sources|, and plans the moves; on failure the caller removes the folders
// and logs |*failure|. The staged files left open go to |held|.
bool Stage(const std::vector<const platform::File*>& sources, const std::wstring& app_dir,
           const UpdateFolder& folder, const DeltaInstall& delta, InstallJournal* journal,
           std::string* failure, HeldStagedFiles* held, InstallTrees* trees) {
  package::ZipArchiveReader reader;
  if (reader.Open(*sources.front()) != package::ZipResult::Ok) {
    *failure = "the archive does not open";
    return false;
  }
  // Held from their making to the install's end, as is the application.
  trees->staging.Reset(folder.MakeWorkFolder(&journal->staging));
  trees->backup.Reset(folder.MakeWorkFolder(&journal->backup));
  trees->app.Reset(HeldFolder::Open(app_dir));
  if (!trees->staging || !trees->backup) {
    *failure = "no staging folder";
    return false;
  }
  if (!trees->app) {
    *failure = "the application directory cannot be held";
    return false;
  }
  const std::wstring staging = folder.Join(journal->staging);
  StagePlan plan;
  InstallFault fault;
  auto fault_text = [&] {
    return fault.path.empty() ? fault.reason : base::WideToAnsi(fault.path) + ": " + fault.reason;
  };
  if (!PlanStaging(&reader, {app_dir, staging, folder.Join(journal->backup)}, &plan, &fault)) {
    *failure = fault_text();
    return false;
  }
  reader.Close();
  uint64_t free_bytes = 0;
  if (!platform::FreeDiskSpace(app_dir, &free_bytes) || free_bytes < plan.bytes_needed) {
    char text[160];
    snprintf(text, sizeof(text), "not enough disk space: %llu bytes needed, %llu free",
             static_cast<unsigned long long>(plan.bytes_needed),
             static_cast<unsigned long long>(free_bytes));
    *failure = text;
    return false;
  }
  if (!StageEntries(sources, plan, staging, &fault, held)) {
    *failure = fault_text();
    return false;
  }
  if (plan.delta_index >= 0) {
    bool base_differs = false;
    if (reader.Open(*sources.front()) != package::ZipResult::Ok ||
        !ApplyDeltaPatches(&reader, delta.installed_version, app_dir, staging, &plan, &fault,
                           &base_differs)) {
      if (base_differs && delta.on_base_differs) delta.on_base_differs();
      *failure = fault_text();
      return false;
    }
    reader.Close();
  } else if (!plan.delta_patches.empty()) {
    *failure = "patches without the delta's index";
    return false;
  }
  if (!PlanMoves(plan, &trees->app, journal, &fault)) {
    *failure = fault_text();
    return false;
  }
  return true;
}

// Handles to the package for the staging threads, each with a position of
// its own; none where the system cannot give them.
std::vector<platform::File> StagingHandles(const platform::File& package) {
  std::vector<platform::File> handles;
  for (unsigned i = 0; i < kStageThreads; ++i) {
    handles.push_back(package.ReopenForReading());
    if (!handles.back().IsOpen()) return {};
  }
  return handles;
}

// Writes the journal of the staged |journal| and moves the release in, all
// or nothing; the staged files open in |held| (may be null) move through
// those handles, and the folders held in |trees| (may be null) are the
// ones the plan looked at.
bool CommitJournal(const std::wstring& app_dir, const UpdateFolder& folder,
                   const InstallJournal& journal, HeldStagedFiles* held,
                   const InstallChoices& choices, InstallTrees* trees) {
  InstallTrees own;
  if (trees == nullptr) trees = &own;
  if (!folder.WriteJournal(journal)) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...UNZIP PACKAGE FAILED: the journal cannot be written");
    if (held != nullptr) held->clear();
    trees->Close();
    folder.RemoveLeftovers();
    return false;
  }
  InstallFault fault;
  bool undone = false;
  if (!CommitInstall(app_dir, folder, journal, &fault, &undone, held, trees)) {
    // The commit undid what it could; a file held by another process meanwhile
    // is waited for, and an undo left incomplete keeps the journal.
    std::wstring stuck;
    if (UndoAndClear(app_dir, folder, journal, &stuck, nullptr, trees)) {
      LogFault("[update] Run Update...INSTALL FAILED, OLD RELEASE RESTORED: %s: %s", fault);
    } else {
      LogFault("[update] Run Update...INSTALL FAILED, NOT ALL UNDONE: %s: %s", fault);
      LogStuck(stuck);
    }
    return false;
  }
  // Without its journal the install is final; a journal that stayed would
  // undo it at the next start, so that is a failure too.
  if (!folder.DeleteJournal()) {
    std::wstring stuck;
    const bool restored = UndoAndClear(app_dir, folder, journal, &stuck, nullptr, trees);
    WriteLog(kLogLevelUpdate, "[update] Run Update...INSTALL FAILED: the journal cannot be removed");
    if (!restored) LogStuck(stuck);
    return false;
  }
  // Final: the folders are let go, to be kept under their own names or to go.
  trees->Close();
  // The replaced files stay where the new release has to prove itself.
  // Cut before this, the install is final and they go, as without.
  // A previous release kept before belongs to the release just replaced.
  if (!choices.keep_previous)
    DropKeptRelease(folder, KeptRelease::Previous);
  else if (!KeepRelease(folder, KeptRelease::Previous,
                        KeptReleaseRecord{choices.version, choices.previous_version, 0, journal}))
    WriteLog(kLogLevelUpdate, "[update] Run Update...PREVIOUS RELEASE NOT KEPT: its files cannot be moved");
  return true;
}

}  // namespace

bool InstallPackage(const platform::File& package, const std::wstring& app_dir,
                    const std::function<bool()>& verify, const StagedFilesCheck& check_staged,
                    const DeltaInstall& delta, const InstallChoices& choices) {
  UpdateFolder folder(app_dir);
  if (!folder.Prepare()) {
    if (verify()) WriteLog(kLogLevelUpdate, "[update] Run Update...UNZIP PACKAGE FAILED: no update folder");
    return false;
  }
  // The check and the staging run side by side when the staging has handles
  // of its own; nothing is moved into the application unless both succeed,
  // and the staging's failure is told only after a check that passed, as if
  // it had come second.
  std::vector<platform::File> handles = StagingHandles(package);
  std::vector<const platform::File*> sources;
  for (const platform::File& handle : handles) sources.push_back(&handle);
  InstallJournal journal;
  std::string failure;
  bool verified = false, staged = false;
  // Closed before the staging is removed or the commit is undone.
  HeldStagedFiles held;
  InstallTrees trees;
  if (sources.empty()) {
    verified = verify();
    staged = verified &&
             Stage({&package}, app_dir, folder, delta, &journal, &failure, &held, &trees);
  } else {
    base::RunInParallel(2, 2, [&](unsigned, size_t task) {
      if (task == 0)
        verified = verify();
      else
        staged = Stage(sources, app_dir, folder, delta, &journal, &failure, &held, &trees);
      return true;
    });
  }
  auto remove_staging = [&] {
    held.clear();
    trees.Close();
    folder.RemoveLeftovers();
    return false;
  };
  if (!verified || !staged) {
    if (verified)
      WriteLog(kLogLevelUpdate, "[update] Run Update...UNZIP PACKAGE FAILED: %s", failure.c_str());
    return remove_staging();
  }
  if (check_staged) {
    std::vector<std::wstring> files;
    for (const InstallJournal::Move& move : journal.moves) files.push_back(move.path);
    if (!check_staged(folder.Join(journal.staging), files, journal.removed_files))
      return remove_staging();
  }
  // A release that waited for the application is replaced by this later one.
  DropKeptRelease(folder, KeptRelease::Waiting);
  if (choices.defer && choices.defer()) {
    held.clear();
    trees.Close();  // the kept folders are renamed
    KeptReleaseRecord waiting{choices.version, choices.previous_version, 0, journal};
    const bool kept = KeepRelease(folder, KeptRelease::Waiting, waiting);
    if (choices.deferred != nullptr) *choices.deferred = kept;
    if (!kept) {
      WriteLog(kLogLevelUpdate, "[update] Run Update...UNZIP PACKAGE FAILED: the staged release cannot be kept");
      return remove_staging();
    }
    WriteLog(kLogLevelUpdate, "[update] Run Update...RELEASE %s WAITS FOR THE APPLICATION TO END",
             choices.version.c_str());
    return false;
  }
  return CommitJournal(app_dir, folder, journal, &held, choices, &trees);
}

bool CommitWaitingRelease(const std::wstring& app_dir, const std::string& installed_version,
                          bool keep_previous, std::string* version) {
  UpdateFolder folder(app_dir);
  KeptReleaseRecord waiting;
  if (!ReadKeptRelease(folder, KeptRelease::Waiting, &waiting)) return false;
  // The record goes first: should the commit be cut, the journal undoes it
  // at the next start, and nothing waits any more.
  DeleteKeptRecord(folder, KeptRelease::Waiting);
  std::unique_ptr<base::Version> installed = base::Version::ParseVersion(installed_version);
  if (installed && !installed->IsLowerThan(waiting.version)) {
    // Installed meanwhile by other means, or superseded.
    DropKeptRelease(folder, KeptRelease::Waiting);
    return false;
  }
  *version = waiting.version;
  InstallChoices choices;
  choices.version = waiting.version;
  choices.previous_version = installed_version;
  choices.keep_previous = keep_previous;
  if (!CommitJournal(app_dir, folder, waiting.journal, nullptr, choices, nullptr)) {
    // An undo left for the next start still needs the folders it names.
    if (!folder.HasJournal()) DropKeptRelease(folder, KeptRelease::Waiting);
    return false;
  }
  return true;
}

bool UndoAndClear(const std::wstring& app_dir, const UpdateFolder& folder,
                  const InstallJournal& journal, std::wstring* stuck, const UndoWait& wait,
                  InstallTrees* trees) {
  InstallTrees own;
  if (trees == nullptr) trees = &own;
  for (size_t attempt = 0; !UndoInstall(app_dir, folder, journal, stuck, trees); ++attempt) {
    if (attempt == sizeof(kUndoWaitsMs) / sizeof(kUndoWaitsMs[0])) return false;
    if (attempt == 0)
      WriteLog(kLogLevelUpdate, "[update] Run Update...UNDO WAITS FOR A FILE IN USE: %s",
               base::WideToAnsi(*stuck).c_str());
    if (wait)
      wait(kUndoWaitsMs[attempt]);
    else
      Sleep(kUndoWaitsMs[attempt]);
  }
  if (!folder.DeleteJournal()) {
    *stuck = L"the journal";
    return false;
  }
  trees->Close();
  folder.RemoveLeftovers();
  return true;
}

bool RecoverInterruptedInstall(const std::wstring& app_dir) {
  UpdateFolder folder(app_dir);
  // A folder that is not the updater's is never read: its journal could name
  // anything. Set aside, it leaves the run free to install afresh.
  folder.SetAsideUntrusted();
  if (!folder.IsUsable()) return true;
  if (folder.HasJournal()) {
    InstallJournal journal;
    InstallTrees trees;
    const char* refused = nullptr;
    // The folders the check went through stay held for the undo.
    if (!folder.ReadJournal(&journal))
      refused = "the journal is unreadable";
    else if (!HoldInstallTrees(app_dir, folder, journal, &trees))
      refused = "the folders the journal names are not there as plain folders";
    else if (!JournalStaysInside(journal, &trees))
      refused = "the journal leads through a link";
    if (refused != nullptr) {
      // Nothing it names is touched; the run goes on and may install a
      // fresh release over whatever is there.
      WriteLog(kLogLevelUpdate, "[update] Run Update...INTERRUPTED UPDATE SET ASIDE: %s%s", refused,
               folder.SetJournalAside() ? "" : " (and cannot be moved)");
      if (folder.HasJournal()) return false;
    } else if (std::wstring stuck;
               !UndoAndClear(app_dir, folder, journal, &stuck, nullptr, &trees)) {
      WriteLog(kLogLevelUpdate, "[update] Run Update...INTERRUPTED UPDATE: not all undone: %s",
               StuckText(stuck).c_str());
      return false;
    } else {
      WriteLog(kLogLevelUpdate, "[update] Run Update...INTERRUPTED UPDATE UNDONE");
    }
  }
  folder.RemoveLeftovers();
  return true;
}

void RemoveInstallLeftovers(const std::wstring& app_dir) { UpdateFolder(app_dir).RemoveLeftovers(); }
