#include "app/dll_search.h"

#include <windows.h>
#include <delayimp.h>

#include "util/format.h"

namespace {

// From the platform's headers of Windows 8 and later; the build targets XP.
constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// Before each delay-loaded DLL is loaded: load it by its full path in the
// system folder, so that even where the search cannot be limited the
// program's own folder is never looked at. Names are the import table's,
// plain ASCII. nullptr leaves the load to the usual way.
FARPROC WINAPI LoadFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr)
    return nullptr;
  wchar_t path[kPathChars];
  UINT length = GetSystemDirectoryW(path, kPathChars);
  if (length == 0 || length >= kPathChars) return nullptr;
  path[length++] = L'\\';
  for (const char* c = info->szDll; *c != '\0'; ++c) {
    if (length + 1 >= kPathChars || static_cast<unsigned char>(*c) > 0x7F) return nullptr;
    path[length++] = static_cast<wchar_t>(*c);
  }
  path[length] = L'\0';
  return reinterpret_cast<FARPROC>(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

}  // namespace

bool RestrictDllSearchToSystemFolder() {
  __pfnDliNotifyHook2 = LoadFromSystemFolder;
  // Looked up at run time: importing it would keep the program from starting
  // where kernel32 lacks it.
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return false;
  auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  return set_default != nullptr && set_default(kLoadLibrarySearchSystem32) != FALSE;
}
