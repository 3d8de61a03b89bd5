// One updater at a time per application: a second one started meanwhile
// (two sessions, a second start of the application) must neither undo the
// first one's moves as if they were cut, nor stage into the same folder.
#pragma once

#include <windows.h>

#include <string>

class InstallLock {
 public:
  // Takes the lock of |app_dir| without waiting. A lock left by a killed
  // updater is free again: the system releases it with the process.
  explicit InstallLock(const std::wstring& app_dir);
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  bool held() const { return held_; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};
