// One updater at a time per application: a second one started meanwhile
// (two sessions, a second start of the application, the same folder named
// another way) must neither undo the first one's moves as if they were cut,
// nor clean up or stage into the same folder.
#pragma once

#include <windows.h>

#include <string>

#include "install/installer_rights.h"
#include "platform/scoped_handle.h"


class InstallLock {
 public:
  // Takes the lock of the folder |app_dir| names without waiting. The lock
  // belongs to the folder itself (its volume and file id), so every way of
  // naming it ("..", another drive letter, a link, other letter case) meets
  // the same lock. A lock left by a killed updater is free again: the
  // system releases it with the process. Only Administrators and the
  // system, and for a per-user install its user, may open it.
  InstallLock(const std::wstring& app_dir, InstallerRights rights);
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  bool held() const { return held_; }
  // The folder could not be opened, so there is nothing to lock (nor to
  // update).
  bool no_folder() const { return no_folder_; }

 private:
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
