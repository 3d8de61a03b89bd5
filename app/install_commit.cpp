#include "app/install_commit.h"

#include <windows.h>
#include <aclapi.h>

#include "platform/fs.h"

namespace {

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
// down, or the unelevated application could not even read it.
bool InheritAccessFromParent(const std::wstring& path) {
  ACL empty;
  if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) return false;
  return SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, &empty, nullptr) == ERROR_SUCCESS;
}

}  // namespace

bool CommitInstall(const std::wstring& app_dir, const UpdateFolder& folder,
                   const InstallJournal& journal, InstallFault* fault, bool* undone) {
  const std::wstring staging = folder.Join(journal.staging);
  const std::wstring backup = folder.Join(journal.backup);
  auto fail = [&](const std::wstring& path, const char* reason) {
    fault->path = path;
    fault->reason = reason;
    *undone = UndoInstall(app_dir, folder, journal);
    return false;
  };
  for (const std::wstring& dir : journal.new_directories) {
    if (!CreateDirectoryW((app_dir + L"\\" + dir).c_str(), nullptr))
      return fail(dir, "cannot create the directory");
  }
  for (const InstallJournal::Move& move : journal.moves) {
    const std::wstring target = app_dir + L"\\" + move.path;
    if (move.replaces) {
      MakeParents(backup, move.path);
      if (!Move(target, backup + L"\\" + move.path))
        return fail(move.path, "the installed file cannot be moved (in use without delete sharing?)");
    }
    if (!Move(staging + L"\\" + move.path, target))
      return fail(move.path, "the new file cannot be moved into place");
    if (!InheritAccessFromParent(target))
      return fail(move.path, "the new file cannot take the access rights of its folder");
  }
  return true;
}

bool UndoInstall(const std::wstring& app_dir, const UpdateFolder& folder,
                 const InstallJournal& journal) {
  const std::wstring staging = folder.Join(journal.staging);
  const std::wstring backup = folder.Join(journal.backup);
  bool restored = true;
  for (auto it = journal.moves.rbegin(); it != journal.moves.rend(); ++it) {
    const std::wstring target = app_dir + L"\\" + it->path;
    const std::wstring staged = staging + L"\\" + it->path;
    const std::wstring saved = backup + L"\\" + it->path;
    // A staged file that has left staging is the one in place: it goes back
    // first, so that the old file finds its name free.
    if (!Exists(staged) && Exists(target) && !Move(target, staged)) {
      restored = false;
      continue;
    }
    if (it->replaces && Exists(saved) && !Move(saved, target)) restored = false;
  }
  for (auto it = journal.new_directories.rbegin(); it != journal.new_directories.rend(); ++it)
    RemoveDirectoryW((app_dir + L"\\" + *it).c_str());  // only when empty again
  return restored;
}
