// Directory preparation and name handling for the extraction, per platform.
#pragma once

#include <string>

namespace package {

// Creates |path| as a directory together with any missing parents; true
// when it exists as a directory afterwards. Used for the target itself,
// whose parents are the caller's business.
bool PrepareDirectory(const std::wstring& path);

// What stands at a path, the path's last component not followed.
enum class PathKind {
  Missing,
  Directory,
  File,
  Link,  // a symbolic link, junction or other reparse point, whatever it names
};
PathKind InspectPath(const std::wstring& path);

// Creates one directory level; its parent exists.
bool MakeDirectoryLevel(const std::wstring& path);

// The path of an existing file or directory with every link on the way
// resolved, spelt so that two resolved paths compare with SameResolvedPath.
// Where the platform cannot resolve by handle (Windows XP), |path| itself
// stands for it and the link checks of the attributes are the only ones.
bool ResolvePath(const std::wstring& path, std::wstring* resolved);
// Resolved paths compare letter case blind on Windows.
bool SameResolvedPath(const std::wstring& a, const std::wstring& b);

// Clears the read-only attribute of an existing file, keeping the others.
void ClearReadOnly(const std::wstring& path);

// The separator put behind the target directory.
wchar_t TargetSeparator();

// An entry name as a relative path of this platform (either separator).
std::wstring EntryNameToRelativePath(const wchar_t* name);

}  // namespace package
