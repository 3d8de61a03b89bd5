// Another process's try at renaming a folder: "move_probe FROM TO" exits 0
// when the rename worked, or with the error code it got.
#include <windows.h>

#include <shellapi.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count != 3) return -1;
  if (MoveFileExW(args[1], args[2], 0)) return 0;
  return static_cast<int>(GetLastError());
}
