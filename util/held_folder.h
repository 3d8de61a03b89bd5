// Folders held open, and files and folders reached only through them.
//
// A path names whatever is at each of its components at the moment it is
// looked up, so a folder checked once may be a link by the time a file is
// moved into it. A HeldFolder is a handle to one directory, opened without
// delete sharing: while it is held nobody can rename, delete or replace that
// directory, and every name below it is looked up from it, one component at
// a time, with links and other reparse points refused at every step. Names
// relative to a handle also have no path-length limit.
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"

class HeldFolder {
 public:
  // What is reached through a folder: one entry of its listing.
  struct Entry {
    std::wstring name;
    DWORD attributes;
  };

  HeldFolder() = default;
  HeldFolder(HeldFolder&&) noexcept = default;
  HeldFolder& operator=(HeldFolder&&) noexcept = default;

  // The directory at the full |path| (any length); closed when it is not a
  // plain directory or cannot be held. |for_delete| also asks for the right
  // to delete it (DeleteOpen).
  static HeldFolder Open(const std::wstring& path, bool for_delete = false);

  // The subdirectory |name| (one component) of this folder, held too.
  // Closed when it is missing, a link or another reparse point, or held by
  // someone else against deletion when |for_delete|.
  HeldFolder OpenFolder(const std::wstring& name, bool for_delete = false) const;
  // A new subdirectory |name| with |security| (null: what this folder hands
  // down), held; closed when anything at all is at that name.
  HeldFolder CreateFolder(const std::wstring& name, PSECURITY_DESCRIPTOR security = nullptr) const;

  // The file |name| (one component) in this folder, opened with |access|
  // and |share| (FILE_SHARE_*) and SYNCHRONIZE added. |disposition| is
  // NtCreateFile's: FILE_OPEN, or FILE_CREATE for a new file that fails
  // when anything is at the name. A link or reparse point there is refused,
  // not followed. Null handle on failure (GetLastError tells why).
  platform::ScopedKernelHandle OpenFile(const std::wstring& name, ACCESS_MASK access, ULONG share,
                                        ULONG disposition, DWORD attributes = FILE_ATTRIBUTE_NORMAL,
                                        PSECURITY_DESCRIPTOR security = nullptr) const;

  // The file |name| itself, or a link there itself, to be moved or deleted:
  // never what a link leads to, and nothing asked about the entry (under
  // Wine each question is a request to the server). |share| as for OpenFile.
  platform::ScopedKernelHandle OpenToMove(const std::wstring& name, ACCESS_MASK access,
                                          ULONG share) const;

  // The link or other reparse point |name| itself (to move or delete it),
  // never what it leads to: null when |name| is no reparse point, or when
  // the system followed it anyway.
  platform::ScopedKernelHandle OpenLink(const std::wstring& name, ACCESS_MASK access) const;

  // Every entry but "." and "..". False when the folder cannot be listed.
  bool List(std::vector<Entry>* entries) const;

  HANDLE get() const { return handle_.get(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }
  void Close() { handle_.reset(); }

 private:
  explicit HeldFolder(HANDLE handle) : handle_(handle) {}
  platform::ScopedKernelHandle handle_;
};

// Gives the open |file| (opened with DELETE) the name |name| (one
// component) in |folder|; a name that is taken is never replaced.
bool RenameInto(HANDLE file, const HeldFolder& folder, const std::wstring& name);

// The same, replacing a file of that name (a record written whole under a
// draft name and then put in place).
bool ReplaceInto(HANDLE file, const HeldFolder& folder, const std::wstring& name);

// Deletes the open |file| or empty directory (opened with DELETE) when its
// last handle closes; a read-only file (opened with FILE_WRITE_ATTRIBUTES
// too) loses the flag first.
bool DeleteOpen(HANDLE file);

// The folders below one held root, each opened (or made) once and held
// until the tree goes: every directory on the way to a file stays held, so
// no component can be renamed or swapped for a link while the tree lives.
// Safe to use from several threads.
class HeldFolderTree {
 public:
  HeldFolderTree() = default;
  explicit HeldFolderTree(HeldFolder root) : root_(std::move(root)) {}

  const HeldFolder& root() const { return root_; }
  // Holds |root| instead, and nothing below it yet.
  void Reset(HeldFolder root);
  explicit operator bool() const { return static_cast<bool>(root_); }

  // The folder at |relative| ('\\'-separated components, empty for the
  // root), each component opened from its parent and held; made where
  // missing when |create| (with what its parent hands down, or |security|).
  // Null when a component is missing, a link, or not a directory.
  const HeldFolder* Folder(const std::wstring& relative, bool create = false,
                           PSECURITY_DESCRIPTOR security = nullptr);
  // Makes the folder |relative| (its parent must be there), which must be
  // new, and holds it. Null when anything is at that name.
  const HeldFolder* Create(const std::wstring& relative, PSECURITY_DESCRIPTOR security = nullptr);
  // Stops holding |relative| and everything below it (to delete it).
  void Release(const std::wstring& relative);
  // Stops holding everything, the root too.
  void Close();

 private:
  std::mutex mutex_;
  HeldFolder root_;
  std::map<std::wstring, HeldFolder> below_;  // by folded relative path
};

// Whether a failed open's |error| says that the name is not there (or that
// a component on its way is no folder), as opposed to refused.
bool IsMissingError(DWORD error);

// Splits |relative| at its last separator: the folder part (empty for a
// name in the root) and the name.
void SplitRelative(const std::wstring& relative, std::wstring* folder, std::wstring* name);
