// One updater at a time per application: a second one started meanwhile
// (two sessions, a second start of the application, the same folder named
// another way) must neither undo the first one's moves as if they were cut,
// nor clean up or stage into the same folder.
#pragma once

#include <windows.h>

#include <string>

#include "install/installer_rights.h"
#include "platform/scoped_handle.h"

// A private namespace's handle, closed with its own call.
struct LockNamespaceTraits {
  using Handle = HANDLE;
  static Handle None() noexcept { return nullptr; }
  static bool IsNone(Handle h) noexcept { return h == nullptr; }
  static void Close(Handle h) noexcept;
};
using ScopedLockNamespace = platform::ScopedHandle<LockNamespaceTraits>;

// The SID that bounds the locks' private namespace for an install with
// |rights|: Administrators ("BA"), or the user's own for a per-user install.
std::wstring LockBoundarySid(InstallerRights rights);
// The locks' private namespace for |rights|, made or opened; none where the
// system has no private namespaces. |refused|: it is there, and this
// process may not enter it.
ScopedLockNamespace OpenLockNamespace(InstallerRights rights, bool* refused);

class InstallLock {
 public:
  // Takes the lock of the folder |app_dir| names without waiting. The lock
  // belongs to the folder itself (its volume and file id), so every way of
  // naming it ("..", another drive letter, a link, other letter case) meets
  // the same lock. A lock left by a killed updater is free again: the
  // system releases it with the process. Only Administrators and the
  // system, and for a per-user install its user, may open it; where the
  // system has private namespaces, its name is in one that only they can
  // make, so nobody else can take the name first.
  InstallLock(const std::wstring& app_dir, InstallerRights rights);
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  bool held() const { return held_; }
  // The folder could not be opened, so there is nothing to lock (nor to
  // update).
  bool no_folder() const { return no_folder_; }

 private:
  ScopedLockNamespace namespace_;  // closed after the mutex
  platform::ScopedKernelHandle mutex_;
  bool held_ = false;
  bool no_folder_ = false;
};

// The folder |app_dir| names as text of its volume serial and file id;
// empty when the folder cannot be opened. Two names of one folder give one
// identity.
std::wstring InstallFolderIdentity(const std::wstring& app_dir);
// The lock's name for that folder, from its identity.
std::wstring InstallLockName(const std::wstring& app_dir);
