// planted_dll: a DLL that a test puts beside a program under the name of a
// system DLL (version.dll, wininet.dll). It exports nothing; when any process
// loads it, its DllMain appends "loaded pid=N exe=PATH" to the file named
// like the DLL itself with ".loaded" added, so a test sees whether, and by
// whom, it was loaded.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

void RecordLoad(HMODULE self) {
  wchar_t dll[MAX_PATH], exe[MAX_PATH], record[MAX_PATH + 8];
  if (GetModuleFileNameW(self, dll, MAX_PATH) == 0) return;
  if (GetModuleFileNameW(nullptr, exe, MAX_PATH) == 0) exe[0] = L'\0';
  std::swprintf(record, MAX_PATH + 8, L"%ls.loaded", dll);
  HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char line[3 * MAX_PATH + 64];
  int n = std::snprintf(line, sizeof(line), "loaded pid=%lu exe=%ls\r\n",
                        static_cast<unsigned long>(GetCurrentProcessId()), exe);
  DWORD written = 0;
  if (n > 0) WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) RecordLoad(instance);
  return TRUE;
}
