// Plants a symbolic link the way a local attacker would, for tests that show
// a link is refused. Windows makes it with CreateSymbolicLinkW; Wine's call
// reports success and makes nothing, so there the link is made in the host's
// file system (Wine runs host programs), which Wine then follows as a link.
#pragma once

#include <windows.h>

#include <string>

inline bool PathIsThere(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool PlantLinkWithHostTool(const std::wstring& link, const std::wstring& target) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unix_name) return false;
  char* unix_link = unix_name(link.c_str());
  char* unix_target = unix_name(target.c_str());
  bool made = false;
  if (unix_link && unix_target) {
    // The command line is split by Windows' rules: double quotes.
    std::string command =
        "/bin/ln -s \"" + std::string(unix_target) + "\" \"" + unix_link + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
      // Wine gives no handle to wait on for a host program; the caller
      // watches for the link instead.
      made = true;
      if (process.hThread) CloseHandle(process.hThread);
      if (process.hProcess) CloseHandle(process.hProcess);
    }
  }
  HeapFree(GetProcessHeap(), 0, unix_link);
  HeapFree(GetProcessHeap(), 0, unix_target);
  return made;
}

// Makes `link` point at `target` (which need not exist). True when a link is
// now at `link`.
inline bool PlantLink(const std::wstring& link, const std::wstring& target, bool directory) {
  using CreateLink = BOOLEAN(WINAPI*)(const wchar_t*, const wchar_t*, DWORD);
  auto create = reinterpret_cast<CreateLink>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
  const DWORD kDirectoryLink = 1;
  if (create) create(link.c_str(), target.c_str(), directory ? kDirectoryLink : 0);
  // A dangling link has no attributes to read; look at the link itself.
  WIN32_FIND_DATAW found;
  auto is_there = [&] {
    HANDLE h = FindFirstFileW(link.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
  };
  if (is_there()) return true;
  if (!PlantLinkWithHostTool(link, target)) return false;
  for (int i = 0; i < 500; ++i, Sleep(10))
    if (is_there()) return true;
  return false;
}
