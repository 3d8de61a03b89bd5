#include "install/install_commit.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "install/package_stage.h"
#include "base/parallel.h"
#include "util/held_folder.h"

namespace {

// Threads that move files in: under Wine each open, rename, access change
// and close waits on the server, and the waits of several threads overlap.
constexpr unsigned kCommitThreads = 4;

// The entry |relative| of |tree| opened to be moved: a file, or a link
// itself (never what it leads to). Null when it is not there (|*missing|)
// or cannot be opened (in use without delete sharing, a link on the way).
platform::ScopedKernelHandle OpenForMove(HeldFolderTree* tree, const std::wstring& relative,
                                         ACCESS_MASK access, bool* missing) {
  std::wstring dir, name;
  SplitRelative(relative, &dir, &name);
  *missing = false;
  const HeldFolder* folder = tree->Folder(dir);
  if (folder == nullptr) {
    *missing = IsMissingError(GetLastError());
    return platform::ScopedKernelHandle();
  }
  const ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  platform::ScopedKernelHandle file = folder->OpenToMove(name, DELETE | access, share);
  if (file) return file;
  const DWORD error = GetLastError();
  *missing = IsMissingError(error);
  if (*missing || error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) return file;
  // A link to a folder in a file's place, moved itself.
  return folder->OpenLink(name, DELETE | access);
}

// Renames the open |file| to |relative| in |tree|; the folders on the way
// are made first when |make_folders| (in a folder of ours). A name in the
// way is an error rather than something to overwrite.
bool MoveTo(HANDLE file, HeldFolderTree* tree, const std::wstring& relative, bool make_folders) {
  std::wstring dir, name;
  SplitRelative(relative, &dir, &name);
  const HeldFolder* folder = tree->Folder(dir, make_folders);
  return folder != nullptr && RenameInto(file, *folder, name);
}

bool IsThere(HeldFolderTree* tree, const std::wstring& relative) {
  bool missing = false;
  return OpenForMove(tree, relative, 0, &missing) || !missing;
}

// Deletes the directory |relative| of |tree| when it is empty; one that
// another process holds stays.
void RemoveIfEmpty(HeldFolderTree* tree, const std::wstring& relative) {
  tree->Release(relative);
  std::wstring parent, name;
  SplitRelative(relative, &parent, &name);
  const HeldFolder* above = tree->Folder(parent);
  HeldFolder folder = above != nullptr ? above->OpenFolder(name, true) : HeldFolder();
  if (folder) DeleteOpen(folder.get());
}

// A staged file carries the access list of the private staging folder, and
// a rename keeps it: once in place, the file takes what its new folder hands
// down, or the unelevated application could not even read it. The first file
// moved into a folder asks the system for that (an empty, unprotected list
// leaves exactly the inherited entries); the others of that folder get a copy
// of its list, which is what the system would give them too: the same folder
// hands the same entries to every file of the same owner, and all of them are
// ours. One computation per folder instead of one per file.
// Shared by the threads of the commit.
class FolderAccess {
 public:
  bool GiveInherited(HANDLE file, const std::wstring& target) {
    const size_t cut = target.rfind(L'\\');
    const std::wstring folder = FoldCase(cut == std::wstring::npos ? L"" : target.substr(0, cut));
    std::vector<unsigned char> copy;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto known = by_folder_.find(folder);
      if (known != by_folder_.end()) copy = known->second;
    }
    if (!copy.empty())
      return SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, copy.data()) != FALSE;
    ACL empty;
    if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION) ||
        SetSecurityInfo(file, SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, &empty, nullptr) != ERROR_SUCCESS)
      return false;
    // Without a copy the next file of the folder asks the system again.
    DWORD size = 0;
    GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<unsigned char> descriptor(size);
    // Marked as a list that follows its folder's later changes, as the
    // system's own computation marks it.
    const SECURITY_DESCRIPTOR_CONTROL follows = SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED;
    if (size != 0 &&
        GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) &&
        SetSecurityDescriptorControl(descriptor.data(), follows, follows)) {
      std::lock_guard<std::mutex> lock(mutex_);
      by_folder_.emplace(folder, std::move(descriptor));
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::wstring, std::vector<unsigned char>> by_folder_;  // folded folder path
};

// Moves the staged file into place and gives it its folder's access list,
// both through one handle (|held|'s when it is open, closed here), so that
// both reach this very file whatever happens to the names meanwhile. Null,
// or what went wrong.
const char* MoveIntoPlace(const std::wstring& relative, InstallTrees* trees, FolderAccess* access,
                          platform::File* held) {
  platform::File opened;
  if (held != nullptr && held->IsOpen()) opened = std::move(*held);
  platform::ScopedKernelHandle own;
  bool missing = false;
  if (!opened.IsOpen()) own = OpenForMove(&trees->staging, relative, READ_CONTROL | WRITE_DAC, &missing);
  HANDLE file = opened.IsOpen() ? reinterpret_cast<HANDLE>(opened.native_handle()) : own.get();
  if (file == nullptr || !MoveTo(file, &trees->app, relative, false))
    return "the new file cannot be moved into place";
  if (!access->GiveInherited(file, relative))
    return "the new file cannot take the access rights of its folder";
  return nullptr;
}

// The journal's moves in two lists, each in the journal's order: the first
// move into each folder, and the others.
void SplitByFolder(const InstallJournal& journal, std::vector<size_t>* firsts,
                   std::vector<size_t>* others) {
  std::set<std::wstring> seen;
  for (size_t index = 0; index < journal.moves.size(); ++index) {
    const std::wstring& path = journal.moves[index].path;
    const size_t cut = path.rfind(L'\\');
    const bool first = seen.insert(FoldCase(cut == std::wstring::npos ? L"" : path.substr(0, cut))).second;
    (first ? firsts : others)->push_back(index);
  }
}

// The removals, before anything comes in (a file may take a removed
// directory's name, or the reverse). A removed file goes to the backup; a
// removed directory goes only when nothing is left in it, so a file of the
// user's in it keeps it. Null, or what went wrong with *failed_path.
const char* MakeRemovals(const InstallJournal& journal, InstallTrees* trees,
                         std::wstring* failed_path) {
  for (const std::wstring& file : journal.removed_files) {
    bool missing = false;
    platform::ScopedKernelHandle old = OpenForMove(&trees->app, file, 0, &missing);
    if (!old || !MoveTo(old.get(), &trees->backup, file, true)) {
      *failed_path = file;
      return "the installed file cannot be moved (in use without delete sharing?)";
    }
  }
  for (const std::wstring& dir : journal.removed_directories) RemoveIfEmpty(&trees->app, dir);
  return nullptr;
}

// The removals undone, after the new files and directories are out again:
// the directories come back parents first, then the files into them.
void UndoRemovals(const InstallJournal& journal, InstallTrees* trees,
                  const std::function<void(const std::wstring&)>& not_back) {
  for (auto it = journal.removed_directories.rbegin(); it != journal.removed_directories.rend(); ++it) {
    if (trees->app.Folder(*it) == nullptr && trees->app.Create(*it) == nullptr) not_back(*it);
  }
  for (const std::wstring& file : journal.removed_files) {
    bool missing = false;
    platform::ScopedKernelHandle saved = OpenForMove(&trees->backup, file, 0, &missing);
    if (!missing && (!saved || !MoveTo(saved.get(), &trees->app, file, false))) not_back(file);
  }
}

}  // namespace

bool HoldInstallTrees(const std::wstring& app_dir, const UpdateFolder& folder,
                      const InstallJournal& journal, InstallTrees* trees) {
  const HeldFolder* update = folder.Held();
  if (update == nullptr) return false;
  if (!trees->app) trees->app.Reset(HeldFolder::Open(app_dir));
  if (!trees->staging) trees->staging.Reset(update->OpenFolder(journal.staging));
  if (!trees->backup) trees->backup.Reset(update->OpenFolder(journal.backup));
  return trees->app && trees->staging && trees->backup;
}

bool JournalStaysInside(const InstallJournal& journal, InstallTrees* trees) {
  // Every folder on the way is opened from its parent, links refused; a
  // missing one has nothing below it to reach.
  auto plain_way = [](HeldFolderTree* tree, const std::wstring& dir) {
    return tree->Folder(dir) != nullptr || IsMissingError(GetLastError());
  };
  for (const std::wstring& dir : journal.new_directories) {
    if (!plain_way(&trees->app, dir)) return false;
  }
  for (const InstallJournal::Move& move : journal.moves) {
    std::wstring dir, name;
    SplitRelative(move.path, &dir, &name);
    if (!plain_way(&trees->app, dir) || !plain_way(&trees->staging, dir) ||
        !plain_way(&trees->backup, dir))
      return false;
  }
  for (const std::wstring& file : journal.removed_files) {
    std::wstring dir, name;
    SplitRelative(file, &dir, &name);
    if (!plain_way(&trees->app, dir) || !plain_way(&trees->backup, dir)) return false;
  }
  for (const std::wstring& dir : journal.removed_directories) {
    if (!plain_way(&trees->app, dir)) return false;
  }
  return true;
}

bool CommitInstall(const std::wstring& app_dir, const UpdateFolder& folder,
                   const InstallJournal& journal, InstallFault* fault, bool* undone,
                   HeldStagedFiles* held, InstallTrees* trees) {
  HeldStagedFiles none;
  if (held == nullptr) held = &none;
  InstallTrees own;
  if (trees == nullptr) trees = &own;
  auto fail = [&](const std::wstring& path, const char* reason) {
    fault->path = path;
    fault->reason = reason;
    held->clear();  // the undo opens the staged files again
    *undone = UndoInstall(app_dir, folder, journal, nullptr, trees);
    return false;
  };
  if (!HoldInstallTrees(app_dir, folder, journal, trees))
    return fail(L"", "the application, staging or backup folder cannot be held");
  std::wstring removal_failed;
  if (const char* problem = MakeRemovals(journal, trees, &removal_failed))
    return fail(removal_failed, problem);
  for (const std::wstring& dir : journal.new_directories) {
    if (trees->app.Create(dir) == nullptr) return fail(dir, "cannot create the directory");
  }
  // Each move is whole by itself (the old file out, the new one in), and the
  // undo looks at every file, so the moves may run side by side; the first
  // failing one in the journal's order is the one told.
  FolderAccess access;
  std::vector<const char*> problems(journal.moves.size(), nullptr);
  std::vector<size_t> firsts, others;
  SplitByFolder(journal, &firsts, &others);
  const std::vector<size_t>* moves = &firsts;
  auto move_one = [&](unsigned, size_t position) {
    const size_t index = (*moves)[position];
    const InstallJournal::Move& move = journal.moves[index];
    if (move.replaces) {
      bool missing = false;
      platform::ScopedKernelHandle old = OpenForMove(&trees->app, move.path, 0, &missing);
      if (!old || !MoveTo(old.get(), &trees->backup, move.path, true)) {
        problems[index] = "the installed file cannot be moved (in use without delete sharing?)";
        return false;
      }
    }
    // Closed again before anything is undone. The map is only read here:
    // each move takes the handle of its own file.
    auto found = held->find(FoldCase(move.path));
    problems[index] = MoveIntoPlace(move.path, trees, &access,
                                    found != held->end() ? &found->second : nullptr);
    return problems[index] == nullptr;
  };
  // The first move into each folder computes the folder's access list, which
  // the others copy: those moves go first, so that no thread computes a list
  // that another one is computing. Of the others, only those before a
  // failing first one are made, as a loop in the journal's order would.
  const size_t first_failed = base::RunInParallel(firsts.size(), kCommitThreads, move_one);
  size_t failed = first_failed < firsts.size() ? firsts[first_failed] : journal.moves.size();
  while (!others.empty() && others.back() > failed) others.pop_back();
  moves = &others;
  const size_t other_failed = base::RunInParallel(others.size(), kCommitThreads, move_one);
  if (other_failed < others.size()) failed = std::min(failed, others[other_failed]);
  if (failed < journal.moves.size()) return fail(journal.moves[failed].path, problems[failed]);
  held->clear();
  return true;
}

bool UndoInstall(const std::wstring& app_dir, const UpdateFolder& folder,
                 const InstallJournal& journal, std::wstring* stuck, InstallTrees* trees) {
  InstallTrees own;
  if (trees == nullptr) trees = &own;
  bool restored = true;
  auto not_back = [&](const std::wstring& path) {
    if (restored && stuck != nullptr) *stuck = path;
    restored = false;
  };
  if (!HoldInstallTrees(app_dir, folder, journal, trees)) {
    not_back(L"the application, staging or backup folder");
    return false;
  }
  for (auto it = journal.moves.rbegin(); it != journal.moves.rend(); ++it) {
    // A staged file that has left staging is the one in place: it goes back
    // first, so that the old file finds its name free.
    if (!IsThere(&trees->staging, it->path)) {
      bool missing = false;
      platform::ScopedKernelHandle placed = OpenForMove(&trees->app, it->path, 0, &missing);
      if (!missing && (!placed || !MoveTo(placed.get(), &trees->staging, it->path, true))) {
        not_back(it->path);
        continue;
      }
    }
    if (!it->replaces) continue;
    bool missing = false;
    platform::ScopedKernelHandle saved = OpenForMove(&trees->backup, it->path, 0, &missing);
    if (!missing && (!saved || !MoveTo(saved.get(), &trees->app, it->path, false)))
      not_back(it->path);
  }
  for (auto it = journal.new_directories.rbegin(); it != journal.new_directories.rend(); ++it)
    RemoveIfEmpty(&trees->app, *it);  // only when empty again
  UndoRemovals(journal, trees, not_back);
  return restored;
}
