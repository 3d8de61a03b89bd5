// One updater at a time per application: a second one started meanwhile
// (two sessions, a second start of the application, the same folder named
// another way) must neither undo the first one's moves as if they were cut,
// nor clean up or stage into the same folder.
#pragma once

#include <windows.h>

#include <string>

// Who besides Administrators and the system may open the lock: a per-user
// install's run is the user's own and takes the lock with the user's rights.
enum class LockAccess { AdministratorsOnly, AlsoTheUser };

class InstallLock {
 public:
  // Takes the lock of the folder |app_dir| names without waiting. The lock
  // belongs to the folder itself (its volume and file id), so every way of
  // naming it ("..", another drive letter, a link, other letter case) meets
  // the same lock. A lock left by a killed updater is free again: the
  // system releases it with the process.
  InstallLock(const std::wstring& app_dir, LockAccess access);
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  bool held() const { return held_; }
  // The folder could not be opened, so there is nothing to lock (nor to
  // update).
  bool no_folder() const { return no_folder_; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
  bool no_folder_ = false;
};

// The lock's name for the folder |app_dir| names; empty when the folder
// cannot be opened. Two names of one folder give one lock name.
std::wstring InstallLockName(const std::wstring& app_dir);
