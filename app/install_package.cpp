#include "app/install_package.h"

#include <windows.h>

#include <set>
#include <vector>

#include "app/install_commit.h"
#include "app/install_journal.h"
#include "app/package_stage.h"
#include "app/update_folder.h"
#include "base/strings/sys_string_conversions.h"
#include "package/zip_reader.h"
#include "platform/fs.h"
#include "util/log.h"

namespace {

void LogFault(const char* what, const InstallFault& fault) {
  WriteLog(kLogLevelUpdate, "[update] Run Update...%s: %s: %s", what,
           base::WideToAnsi(fault.path).c_str(), fault.reason.c_str());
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
  std::set<std::wstring> dirs_seen, files_seen;
  auto add_directory = [&](const std::wstring& dir) {
    if (!dirs_seen.insert(FoldCase(dir)).second) return true;
    const std::wstring path = app_dir + L"\\" + dir;
    platform::PathKind kind = platform::InspectPath(path);
    if (kind == platform::PathKind::Missing) {
      journal->new_directories.push_back(dir);
      return true;
    }
    std::wstring resolved;
    if (kind == platform::PathKind::Directory && platform::ResolvePath(path, &resolved) &&
        platform::SameResolvedPath(resolved, resolved_app + L"\\" + dir))
      return true;
    fault->path = dir;
    fault->reason = "a link or a file where the package has a directory";
    return false;
  };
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
    platform::PathKind kind = platform::InspectPath(app_dir + L"\\" + item.path);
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

// Unpacks the package into a new staging folder and plans the moves; on
// failure the caller removes the folders.
bool Stage(const platform::File& package, const std::wstring& app_dir, const UpdateFolder& folder,
           InstallJournal* journal) {
  package::ZipArchiveReader reader;
  if (reader.Open(package) != package::ZipResult::Ok) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...UNZIP PACKAGE FAILED: the archive does not open");
    return false;
  }
  if (!folder.MakeWorkFolder(&journal->staging) || !folder.MakeWorkFolder(&journal->backup)) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...UNZIP PACKAGE FAILED: no staging folder");
    return false;
  }
  const std::wstring staging = folder.Join(journal->staging);
  StagePlan plan;
  InstallFault fault;
  if (!PlanStaging(&reader, {app_dir, staging, folder.Join(journal->backup)}, &plan, &fault)) {
    LogFault("UNZIP PACKAGE FAILED", fault);
    return false;
  }
  uint64_t free_bytes = 0;
  if (!platform::FreeDiskSpace(app_dir, &free_bytes) || free_bytes < plan.bytes_needed) {
    WriteLog(kLogLevelUpdate,
             "[update] Run Update...UNZIP PACKAGE FAILED: not enough disk space: %llu bytes "
             "needed, %llu free",
             static_cast<unsigned long long>(plan.bytes_needed),
             static_cast<unsigned long long>(free_bytes));
    return false;
  }
  if (!StageEntries(&reader, plan, staging, &fault) ||
      !PlanMoves(plan, app_dir, journal, &fault)) {
    LogFault("UNZIP PACKAGE FAILED", fault);
    return false;
  }
  return true;
}

}  // namespace

bool InstallPackage(const platform::File& package, const std::wstring& app_dir) {
  UpdateFolder folder(app_dir);
  if (!folder.Prepare()) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...UNZIP PACKAGE FAILED: no update folder");
    return false;
  }
  InstallJournal journal;
  if (!Stage(package, app_dir, folder, &journal)) {
    folder.RemoveLeftovers();
    return false;
  }
  if (!folder.WriteJournal(journal)) {
    WriteLog(kLogLevelUpdate, "[update] Run Update...UNZIP PACKAGE FAILED: the journal cannot be written");
    folder.RemoveLeftovers();
    return false;
  }
  InstallFault fault;
  bool undone = false;
  if (!CommitInstall(app_dir, folder, journal, &fault, &undone)) {
    LogFault(undone ? "INSTALL FAILED, OLD RELEASE RESTORED" : "INSTALL FAILED, NOT ALL UNDONE", fault);
    // A journal whose undo is incomplete stays for the next start.
    if (undone && folder.DeleteJournal()) folder.RemoveLeftovers();
    return false;
  }
  // Without its journal the install is final; a journal that stayed would
  // undo it at the next start, so that is a failure too.
  if (!folder.DeleteJournal()) {
    if (UndoInstall(app_dir, folder, journal) && folder.DeleteJournal()) folder.RemoveLeftovers();
    WriteLog(kLogLevelUpdate, "[update] Run Update...INSTALL FAILED: the journal cannot be removed");
    return false;
  }
  return true;
}

bool RecoverInterruptedInstall(const std::wstring& app_dir) {
  UpdateFolder folder(app_dir);
  if (!folder.IsUsable()) return true;
  if (folder.HasJournal()) {
    InstallJournal journal;
    if (!folder.ReadJournal(&journal)) {
      WriteLog(kLogLevelUpdate, "[update] Run Update...INTERRUPTED UPDATE: the journal is unreadable");
      return false;
    }
    if (!UndoInstall(app_dir, folder, journal) || !folder.DeleteJournal()) {
      WriteLog(kLogLevelUpdate, "[update] Run Update...INTERRUPTED UPDATE: not all undone");
      return false;
    }
    WriteLog(kLogLevelUpdate, "[update] Run Update...INTERRUPTED UPDATE UNDONE");
  }
  folder.RemoveLeftovers();
  return true;
}

void RemoveInstallLeftovers(const std::wstring& app_dir) { UpdateFolder(app_dir).RemoveLeftovers(); }
