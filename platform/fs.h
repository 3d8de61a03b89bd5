// Paths and directories through the same seam as platform/file.h.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

bool PathExists(const std::wstring& path);
bool IsDirectory(const std::wstring& path);
bool MakeDirectory(const std::wstring& path);          // one level, parent must exist

// How MakeDirectories goes about it.
enum class DirectoryCreation {
  // The missing levels one by one, from the nearest existing one down.
  Levels,
  // On Windows the shell's preparation for writing first, which also makes
  // ready a drive that needs it (the extraction's target), then the levels
  // and the shell again where it falls short (Wine's has been seen to make
  // only the last level). Elsewhere the same as Levels.
  ShellPrepared,
};
// Creates |path| as a directory together with any missing parents; true
// when it is a directory afterwards (also when it was one before).
bool MakeDirectories(const std::wstring& path,
                     DirectoryCreation how = DirectoryCreation::Levels);

// What stands at a path, the path's last component not followed.
enum class PathKind {
  Missing,
  Directory,
  File,
  Link,  // a symbolic link, junction or other reparse point, whatever it names
};
PathKind InspectPath(const std::wstring& path);

// The path of an existing file or directory with every link on the way
// resolved, spelt so that two resolved paths compare with SameResolvedPath.
// Where the platform cannot resolve by handle (Windows XP), |path| itself
// stands for it and the link checks of the attributes are the only ones.
bool ResolvePath(const std::wstring& path, std::wstring* resolved);
// Resolved paths compare letter case blind on Windows.
bool SameResolvedPath(const std::wstring& a, const std::wstring& b);
bool RemoveEmptyDirectory(const std::wstring& path);
bool RemoveFile(const std::wstring& path);
bool IsReadOnly(const std::wstring& path, bool* read_only);
bool SetReadOnly(const std::wstring& path, bool read_only);
// Clears the read-only attribute of an existing file, keeping the others.
// Unlike SetReadOnly it never follows a symbolic link on POSIX (its target
// may lie outside the folder being filled), and it makes no call there for
// a file that is writable already.
void ClearReadOnly(const std::wstring& path);
bool MoveReplacing(const std::wstring& from, const std::wstring& to);
// Free bytes for the caller on the volume that holds the path.
bool FreeDiskSpace(const std::wstring& path, uint64_t* bytes);
// The same for the volume a file at file_path is on, asked of its folder (a
// volume may be mounted in a folder of another); on Windows false for a
// path without a drive letter.
bool FreeDiskSpaceForFile(const std::wstring& file_path, uint64_t* bytes);
// The code of the last failed system call (GetLastError, errno).
uint32_t LastErrorCode();
// The user's temporary directory, ending in a separator.
std::wstring TempDirectory();
// The separator that path joins on this platform: '\\' on Windows, '/' here.
wchar_t PathSeparator();
bool IsPathSeparator(wchar_t c);  // '\\' or '/' on Windows; '/' on POSIX

}  // namespace platform
