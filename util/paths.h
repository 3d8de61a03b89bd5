// Paths in fixed buffers of kPathChars characters, worked on in place, and
// the few file operations on them that the updater shares.
#pragma once

#include <windows.h>

#include "util/format.h"

// dir and name joined by the platform's path-append rule into out (kPathChars).
bool JoinPath(wchar_t* out, const wchar_t* dir, const wchar_t* name);
bool RemoveLastPathComponent(wchar_t* path);
bool CreateParentDirectories(const wchar_t* file_path);
bool GetDefaultLogDirectory(wchar_t* out_path);
bool GetModuleLeafName(HMODULE module, wchar_t* out_name);
bool DeletePath(const wchar_t* path);
// The path-append rule in place: one backslash between |path| (kPathChars)
// and |name|, whose leading backslashes are dropped; false when it does not
// fit, and |path| is as it was.
bool AppendPath(wchar_t* path, const wchar_t* name);
// Whether anything is at |path|, at any length.
bool FileExists(const wchar_t* path);
