#include "app/dll_search.h"

#include <windows.h>

namespace {

// From the platform's headers of Windows 8 and later; the build targets XP.
constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

}  // namespace

bool RestrictDllSearchToSystemFolder() {
  // Looked up at run time: importing it would keep the program from starting
  // where kernel32 lacks it.
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return false;
  auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  return set_default != nullptr && set_default(kLoadLibrarySearchSystem32) != FALSE;
}
