// loadlib NAME...: loads each DLL by its bare name with the platform's
// default search order, as any program that takes no care does, and prints
// "NAME PATH" for each (the file that was loaded) or "NAME error N". Exits 0
// when all were loaded. Tests use it to show that a planted DLL would be
// picked up in the very folder and prefix where the updater must ignore it.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    HMODULE module = LoadLibraryW(argv[i]);
    wchar_t path[MAX_PATH] = L"";
    if (module == nullptr || GetModuleFileNameW(module, path, MAX_PATH) == 0) {
      std::printf("%ls error %lu\n", argv[i], static_cast<unsigned long>(GetLastError()));
      ++failed;
      continue;
    }
    std::printf("%ls %ls\n", argv[i], path);
  }
  return failed == 0 ? 0 : 1;
}
