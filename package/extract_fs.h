// Directory preparation and name handling for the extraction, per platform.
#pragma once

#include <string>

namespace package {

// Creates |path| as a directory together with any missing parents; true
// when it exists as a directory afterwards.
bool PrepareDirectory(const std::wstring& path);

// Clears the read-only attribute of an existing file, keeping the others.
void ClearReadOnly(const std::wstring& path);

// The separator put behind the target directory.
wchar_t TargetSeparator();

// An entry name as a relative path of this platform (either separator).
std::wstring EntryNameToRelativePath(const wchar_t* name);

}  // namespace package
