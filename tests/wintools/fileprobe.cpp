// fileprobe: what another local process can do to the updater's files.
//   fileprobe hold PATH
//       opens PATH for reading without delete sharing (as a program holds a
//       file it uses), prints "held", and keeps it until stdin closes
//   fileprobe tamper DIR
//       for every file below DIR: tries to open it for writing (and, when
//       that works, overwrites its first bytes), then to rename it; prints
//       one line per attempt: "write ok|denied PATH", "rename ok|denied PATH"
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int Hold(const wchar_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    printf("cannot open %lu\n", GetLastError());
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  char c;
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n > 0) {
  }
  CloseHandle(h);
  return 0;
}

void Report(const char* what, bool ok, const std::wstring& path) {
  printf("%s %s %ls\n", what, ok ? "ok" : "denied", path.c_str());
}

void Tamper(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = dir + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Tamper(path);
      continue;
    }
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Report("write", h != INVALID_HANDLE_VALUE, path);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD put = 0;
      WriteFile(h, "TAMPERED", 8, &put, nullptr);
      CloseHandle(h);
    }
    const std::wstring moved = path + L".moved";
    bool renamed = MoveFileExW(path.c_str(), moved.c_str(), 0) != FALSE;
    Report("rename", renamed, path);
    if (renamed) MoveFileExW(moved.c_str(), path.c_str(), 0);
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"hold") return Hold(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"tamper") {
    Tamper(argv[2]);
    return 0;
  }
  fprintf(stderr, "usage: fileprobe hold PATH | fileprobe tamper DIR\n");
  return 2;
}
