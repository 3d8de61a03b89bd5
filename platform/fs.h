// Paths and directories through the same seam as platform/file.h.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

bool PathExists(const std::wstring& path);
bool IsDirectory(const std::wstring& path);
bool MakeDirectory(const std::wstring& path);          // one level, parent must exist
bool RemoveEmptyDirectory(const std::wstring& path);
bool RemoveFile(const std::wstring& path);
bool IsReadOnly(const std::wstring& path, bool* read_only);
bool SetReadOnly(const std::wstring& path, bool read_only);
bool MoveReplacing(const std::wstring& from, const std::wstring& to);
// Free bytes for the caller on the volume that holds the path.
bool FreeDiskSpace(const std::wstring& path, uint64_t* bytes);
// The user's temporary directory, ending in a separator.
std::wstring TempDirectory();
// The separator that path joins on this platform: '\\' on Windows, '/' here.
wchar_t PathSeparator();
bool IsPathSeparator(wchar_t c);  // '\\' or '/' on Windows; '/' on POSIX

}  // namespace platform
