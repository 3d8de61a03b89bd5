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
#include "platform/fs.h"
#include "util/native_calls.h"

namespace {

// Threads that move files in: under Wine each open, rename, access change
// and close waits on the server, and the waits of several threads overlap.
constexpr unsigned kCommitThreads = 4;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Renames only: the source and target are on one volume, a name in the way
// is an error rather than something to overwrite, and the rename is on disk
// before the call returns.
bool Move(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
}

// Creates the missing directories above |relative| below |root| (a folder
// of ours); the move that follows tells whether that worked.
void MakeParents(const std::wstring& root, const std::wstring& relative) {
  const size_t cut = relative.rfind(L'\\');
  if (cut != std::wstring::npos) platform::MakeDirectories(root + L"\\" + relative.substr(0, cut));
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
    const std::wstring folder = FoldCase(target.substr(0, target.rfind(L'\\')));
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
const char* MoveIntoPlace(const std::wstring& staged, const std::wstring& target,
                          FolderAccess* access, platform::File* held) {
  platform::File opened;
  if (held != nullptr && held->IsOpen()) opened = std::move(*held);
  HANDLE file = opened.IsOpen()
                    ? reinterpret_cast<HANDLE>(opened.native_handle())
                    : CreateFileW(staged.c_str(), DELETE | READ_CONTROL | WRITE_DAC | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "the new file cannot be moved into place";
  // A name in the way is an error rather than something to overwrite.
  const char* problem = nullptr;
  if (!RenameOpenFile(file, target.c_str()))
    problem = "the new file cannot be moved into place";
  else if (!access->GiveInherited(file, target))
    problem = "the new file cannot take the access rights of its folder";
  if (!opened.IsOpen()) CloseHandle(file);
  return problem;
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
const char* MakeRemovals(const std::wstring& app_dir, const std::wstring& backup,
                         const InstallJournal& journal, std::wstring* failed_path) {
  for (const std::wstring& file : journal.removed_files) {
    MakeParents(backup, file);
    if (!Move(app_dir + L"\\" + file, backup + L"\\" + file)) {
      *failed_path = file;
      return "the installed file cannot be moved (in use without delete sharing?)";
    }
  }
  for (const std::wstring& dir : journal.removed_directories)
    RemoveDirectoryW((app_dir + L"\\" + dir).c_str());
  return nullptr;
}

// The removals undone, after the new files and directories are out again:
// the directories come back parents first, then the files into them.
void UndoRemovals(const std::wstring& app_dir, const std::wstring& backup,
                  const InstallJournal& journal, const std::function<void(const std::wstring&)>& not_back) {
  for (auto it = journal.removed_directories.rbegin(); it != journal.removed_directories.rend(); ++it) {
    const std::wstring dir = app_dir + L"\\" + *it;
    if (!Exists(dir) && !CreateDirectoryW(dir.c_str(), nullptr)) not_back(*it);
  }
  for (const std::wstring& file : journal.removed_files) {
    const std::wstring saved = backup + L"\\" + file;
    if (Exists(saved) && !Move(saved, app_dir + L"\\" + file)) not_back(file);
  }
}

}  // namespace

bool CommitInstall(const std::wstring& app_dir, const UpdateFolder& folder,
                   const InstallJournal& journal, InstallFault* fault, bool* undone,
                   HeldStagedFiles* held) {
  const std::wstring staging = folder.Join(journal.staging);
  const std::wstring backup = folder.Join(journal.backup);
  HeldStagedFiles none;
  if (held == nullptr) held = &none;
  auto fail = [&](const std::wstring& path, const char* reason) {
    fault->path = path;
    fault->reason = reason;
    held->clear();  // the undo moves the staged files by name
    *undone = UndoInstall(app_dir, folder, journal);
    return false;
  };
  std::wstring removal_failed;
  if (const char* problem = MakeRemovals(app_dir, backup, journal, &removal_failed))
    return fail(removal_failed, problem);
  for (const std::wstring& dir : journal.new_directories) {
    if (!CreateDirectoryW((app_dir + L"\\" + dir).c_str(), nullptr))
      return fail(dir, "cannot create the directory");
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
    const std::wstring target = app_dir + L"\\" + move.path;
    if (move.replaces) {
      MakeParents(backup, move.path);
      if (!Move(target, backup + L"\\" + move.path)) {
        problems[index] = "the installed file cannot be moved (in use without delete sharing?)";
        return false;
      }
    }
    // Closed again before anything is undone. The map is only read here:
    // each move takes the handle of its own file.
    auto found = held->find(FoldCase(move.path));
    problems[index] = MoveIntoPlace(staging + L"\\" + move.path, target, &access,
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
                 const InstallJournal& journal, std::wstring* stuck) {
  const std::wstring staging = folder.Join(journal.staging);
  const std::wstring backup = folder.Join(journal.backup);
  bool restored = true;
  auto not_back = [&](const std::wstring& path) {
    if (restored && stuck != nullptr) *stuck = path;
    restored = false;
  };
  for (auto it = journal.moves.rbegin(); it != journal.moves.rend(); ++it) {
    const std::wstring target = app_dir + L"\\" + it->path;
    const std::wstring staged = staging + L"\\" + it->path;
    const std::wstring saved = backup + L"\\" + it->path;
    // A staged file that has left staging is the one in place: it goes back
    // first, so that the old file finds its name free.
    if (!Exists(staged) && Exists(target) && !Move(target, staged)) {
      not_back(it->path);
      continue;
    }
    if (it->replaces && Exists(saved) && !Move(saved, target)) not_back(it->path);
  }
  for (auto it = journal.new_directories.rbegin(); it != journal.new_directories.rend(); ++it)
    RemoveDirectoryW((app_dir + L"\\" + *it).c_str());  // only when empty again
  UndoRemovals(app_dir, backup, journal, not_back);
  return restored;
}
