// swaprace: a local user's process racing the updater for a folder it uses.
//   swaprace appears WATCH DIR TARGET
//       waits until WATCH exists (the updater has got that far)
//   swaprace shrinks WATCH DIR TARGET
//       waits until the folder WATCH holds fewer entries than at the start
//       (the updater has begun deleting in it)
// then renames DIR aside (to DIR.aside) as the user may, and puts a link to
// TARGET in its place. Prints "ready" once it watches, then "swapped", or
// "denied ERROR" when the rename was refused, or "missed" when nothing
// happened within two minutes.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/util/plant_link.h"

namespace {

int CountEntries(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  do {
    ++count;
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return count;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: swaprace appears|shrinks WATCH DIR TARGET\n");
    return 2;
  }
  const std::wstring kind = argv[1], watch = argv[2], dir = argv[3], target = argv[4];
  const int start = CountEntries(watch);
  printf("ready\n");
  fflush(stdout);
  // Polled without sleeping for a whole tick: the race is the user's to win.
  const DWORD began = GetTickCount();
  for (;;) {
    if (GetTickCount() - began > 120000) {
      printf("missed\n");
      return 1;
    }
    if (kind == L"appears" ? PathIsThere(watch) : CountEntries(watch) < start) break;
    Sleep(0);
  }
  if (!MoveFileExW(dir.c_str(), (dir + L".aside").c_str(), 0)) {
    printf("denied %lu\n", GetLastError());
    return 0;
  }
  printf(PlantLink(dir, target, true) ? "swapped\n" : "no link\n");
  return 0;
}
