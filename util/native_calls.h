// The few native calls that the Windows API of Windows XP does not offer,
// found in ntdll at run time: ntdll is in every process, and an import of it
// would be one more name for the loader to look up at start.
#pragma once

#include <windows.h>

#include <string>

template <class Fn>
Fn NtdllFunction(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// Sets the thread's last error to the Windows error code of a failed native
// call's |status|.
void SetLastErrorFromStatus(LONG status);

// The platform's native name of a full path: "\??\C:\dir" or "\??\UNC\server\share".
bool NativePath(const wchar_t* path, std::wstring* out);

// Gives the open |file| (opened with DELETE access) the name |to| on the
// same volume. A name already taken is an error, never replaced.
bool RenameOpenFile(HANDLE file, const wchar_t* to);

// The same with |name| relative to the open directory |root| (null: |name|
// is a native full path); a taken name is replaced only when |replace|.
bool RenameOpenFileRelative(HANDLE file, HANDLE root, const std::wstring& name, bool replace);
