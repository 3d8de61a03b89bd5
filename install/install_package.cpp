#include "install/install_package.h"

#include <windows.h>

#include <stdio.h>

#include <functional>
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
// application directory holds now. An existing directory on a path must be
// the very folder its name says: a link there (a "plugins" junction to
// elsewhere) would lead the moves out of the application.
bool PlanMoves(const StagePlan& plan, const std::wstring& app_dir, InstallJournal* journal,
               InstallFault* fault) {
  std::wstring resolved_app;
  if (!platform::ResolvePath(app_dir, &resolved_app)) {
    fault->reason = "the application directory cannot be resolved";
    return false;
  }
  std::set<std::wstring> dirs_seen, new_dirs, files_seen, freed;
  // Nothing can be below a directory that is missing, so it is not looked
  // for there (under Wine each look costs a lookup of the whole path). Should
  // the directory appear before the commit, the commit's making of it fails.
  // A name the removals free is missing by the time anything comes in.
  auto kind_of = [&](const std::wstring& relative) {
    const size_t cut = relative.rfind(L'\\');
    if (freed.count(FoldCase(relative)) ||
        (cut != std::wstring::npos && new_dirs.count(FoldCase(relative.substr(0, cut)))))
      return platform::PathKind::Missing;
    return platform::InspectPath(app_dir + L"\\" + relative);
  };
  auto is_own_directory = [&](const std::wstring& dir, platform::PathKind kind) {
    std::wstring resolved;
    return kind == platform::PathKind::Directory &&
           platform::ResolvePath(app_dir + L"\\" + dir, &resolved) &&
           platform::SameResolvedPath(resolved, resolved_app + L"\\" + dir);
  };
  auto add_directory = [&](const std::wstring& dir) {
    const std::wstring folded = FoldCase(dir);
    if (!dirs_seen.insert(folded).second) return true;
    platform::PathKind kind = kind_of(dir);
    if (kind == platform::PathKind::Missing) {
      journal->new_directories.push_back(dir);
      new_dirs.insert(folded);
      return true;
    }
    if (is_own_directory(dir, kind)) return true;
    fault->path = dir;
    fault->reason = "a link or a file where the package has a directory";
    return false;
  };
  // A removal is made only of what is installed, and only through the
  // application's own directories; a link is removed as a link.
  auto plan_removal = [&](const std::wstring& path, bool directory) {
    for (size_t cut = path.find(L'\\'); cut != std::wstring::npos; cut = path.find(L'\\', cut + 1)) {
      const std::wstring parent = path.substr(0, cut);
      const platform::PathKind kind = platform::InspectPath(app_dir + L"\\" + parent);
      if (kind == platform::PathKind::Missing) return true;
      if (is_own_directory(parent, kind)) continue;
      fault->path = parent;
      fault->reason = "a link or a file where the release removes something below a directory";
      return false;
    }
    const platform::PathKind kind = platform::InspectPath(app_dir + L"\\" + path);
    if (kind == platform::PathKind::Missing) return true;
    if (directory != (kind == platform::PathKind::Directory) ||
        (directory && !is_own_directory(path, kind))) {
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
    platform::PathKind kind = kind_of(item.path);
    if (kind == platform::PathKind::Directory) {
      fault->path = item.path;
      fault->reason = "a directory of that name is installed";
      return false;
    }
    journal->moves.push_back({item.path, kind != platform::PathKind::Missing});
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
           std::string* failure, HeldStagedFiles* held) {
  package::ZipArchiveReader reader;
  if (reader.Open(*sources.front()) != package::ZipResult::Ok) {
    *failure = "the archive does not open";
    return false;
  }
  if (!folder.MakeWorkFolder(&journal->staging) || !folder.MakeWorkFolder(&journal->backup)) {
    *failure = "no staging folder";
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
  if (!PlanMoves(plan, app_dir, journal, &fault)) {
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

// Whether any existing component of |relative| below |base| (|base|
// itself included) is a link or another reparse point.
bool LeadsThroughLink(const std::wstring& base, const std::wstring& relative) {
  std::wstring path = base;
  for (size_t start = 0;;) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;  // nothing below a missing name
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    const size_t cut = relative.find(L'\\', start);
    // The last component itself is moved by its name, a link as a link.
    if (cut == std::wstring::npos) return false;
    path += L"\\" + relative.substr(start, cut - start);
    start = cut + 1;
  }
}

// The undo of |journal| moves only names inside the application and the
// update folder, and reaches none of them through a link: a planted link
// would carry the moves, with the updater's rights, elsewhere.
bool JournalStaysInside(const std::wstring& app_dir, const UpdateFolder& folder,
                        const InstallJournal& journal) {
  const std::wstring staging = folder.Join(journal.staging);
  const std::wstring backup = folder.Join(journal.backup);
  for (const std::wstring& dir : journal.new_directories) {
    if (LeadsThroughLink(app_dir, dir + L"\\")) return false;
  }
  for (const InstallJournal::Move& move : journal.moves) {
    if (LeadsThroughLink(app_dir, move.path) || LeadsThroughLink(staging, move.path) ||
        LeadsThroughLink(backup, move.path))
      return false;
  }
  for (const std::wstring& file : journal.removed_files) {
    if (LeadsThroughLink(app_dir, file) || LeadsThroughLink(backup, file)) return false;
  }
  for (const std::wstring& dir : journal.removed_directories) {
    if (LeadsThroughLink(app_dir, dir + L"\\")) return false;
  }
  return true;
}

// Writes the journal of the staged |journal| and moves the release in, all
// or nothing; the staged files open in |held| (may be null) move through
// those handles.
bool CommitJournal(const std::wstring& app_dir, const UpdateFolder& folder,
                   const InstallJournal& journal, HeldStagedFiles* held,
                   const InstallChoices& choices) {
  if (!folder.WriteJournal(journal)) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...UNZIP PACKAGE FAILED: the journal cannot be written");
    if (held != nullptr) held->clear();
    folder.RemoveLeftovers();
    return false;
  }
  InstallFault fault;
  bool undone = false;
  if (!CommitInstall(app_dir, folder, journal, &fault, &undone, held)) {
    // The commit undid what it could; a file held by another process meanwhile
    // is waited for, and an undo left incomplete keeps the journal.
    std::wstring stuck;
    if (UndoAndClear(app_dir, folder, journal, &stuck)) {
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
    const bool restored = UndoAndClear(app_dir, folder, journal, &stuck);
    WriteLog(kLogLevelUpdate, "[update] Run Update...INSTALL FAILED: the journal cannot be removed");
    if (!restored) LogStuck(stuck);
    return false;
  }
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
  if (sources.empty()) {
    verified = verify();
    staged = verified && Stage({&package}, app_dir, folder, delta, &journal, &failure, &held);
  } else {
    base::RunInParallel(2, 2, [&](unsigned, size_t task) {
      if (task == 0)
        verified = verify();
      else
        staged = Stage(sources, app_dir, folder, delta, &journal, &failure, &held);
      return true;
    });
  }
  auto remove_staging = [&] {
    held.clear();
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
  return CommitJournal(app_dir, folder, journal, &held, choices);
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
  if (!CommitJournal(app_dir, folder, waiting.journal, nullptr, choices)) {
    // An undo left for the next start still needs the folders it names.
    if (!folder.HasJournal()) DropKeptRelease(folder, KeptRelease::Waiting);
    return false;
  }
  return true;
}

bool UndoAndClear(const std::wstring& app_dir, const UpdateFolder& folder,
                  const InstallJournal& journal, std::wstring* stuck, const UndoWait& wait) {
  for (size_t attempt = 0; !UndoInstall(app_dir, folder, journal, stuck); ++attempt) {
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
    const char* refused = nullptr;
    if (!folder.ReadJournal(&journal))
      refused = "the journal is unreadable";
    else if (!JournalStaysInside(app_dir, folder, journal))
      refused = "the journal leads through a link";
    if (refused != nullptr) {
      // Nothing it names is touched; the run goes on and may install a
      // fresh release over whatever is there.
      WriteLog(kLogLevelUpdate, "[update] Run Update...INTERRUPTED UPDATE SET ASIDE: %s%s", refused,
               folder.SetJournalAside() ? "" : " (and cannot be moved)");
      if (folder.HasJournal()) return false;
    } else if (std::wstring stuck; !UndoAndClear(app_dir, folder, journal, &stuck)) {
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
