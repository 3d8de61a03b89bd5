// Files in "User Data", which the unelevated application (and so any program
// of the user) can write to, while the updater runs elevated: a link or a
// reparse point there, or a second name of some other file, would let it
// write where it was never meant to. GuardedFile opens such a file so that
// nothing on the way is followed: the file and the folders above it, up to
// the last `guarded_levels` path components, must each be a plain entry
// (no reparse point, one name for the file) whose final path is the one that
// was asked for. The file and its folder stay open without delete sharing
// while the GuardedFile lives, so that on Windows none of them, nor a folder
// above, can be swapped for a link meanwhile: a caller that must go through
// a path-based platform call (the INI functions) makes it while holding one.
#pragma once

#include <windows.h>

#include <string>

#include "platform/scoped_handle.h"

// Files of "User Data" lie at "User Data\<folder>\<file>": three levels
// below the application directory, all of them writable by the user.
constexpr int kUserDataLevels = 3;

enum class GuardedOpen {
  Opened,
  Missing,  // the folder or (without creation) the file is not there
  Refused,  // a link, reparse point, second name or other kind of entry
};

class GuardedFile {
 public:
  GuardedFile() = default;
  GuardedFile(const GuardedFile&) = delete;
  GuardedFile& operator=(const GuardedFile&) = delete;

  // access and disposition as for CreateFileW (OPEN_EXISTING or OPEN_ALWAYS).
  GuardedOpen Open(const wchar_t* path, int guarded_levels, DWORD access, DWORD disposition);
  // null unless opened.
  HANDLE handle() const { return file_.get(); }
  // The opened file's whole content becomes |text|, in one write after the
  // cut: a reader meanwhile sees a short file, never a mix of old and new.
  bool Replace(const std::string& text) const;

 private:
  void Close();

  platform::ScopedKernelHandle folder_;
  platform::ScopedKernelHandle file_;
};
