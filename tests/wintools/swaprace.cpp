// swaprace: a local user's process racing the updater for a folder it uses.
//   swaprace appears WATCH DIR TARGET
//       waits until WATCH exists (the updater has got that far)
//   swaprace vanishes WATCH DIR TARGET
//       waits until WATCH is gone (the updater has begun deleting); looks by
//       name only, holding nothing open that could stand in its way
// then renames DIR aside (to DIR.aside) as the user may, and puts a link to
// TARGET in its place. Prints "ready" once it watches, then "swapped", or
// "denied ERROR" when the rename was refused, or "missed" when nothing
// happened within two minutes.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/util/plant_link.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: swaprace appears|vanishes WATCH DIR TARGET\n");
    return 2;
  }
  const std::wstring kind = argv[1], watch = argv[2], dir = argv[3], target = argv[4];
  printf("ready\n");
  fflush(stdout);
  // Polled without sleeping for a whole tick: the race is the user's to win.
  const DWORD began = GetTickCount();
  for (;;) {
    if (GetTickCount() - began > 120000) {
      printf("missed\n");
      return 1;
    }
    if (PathIsThere(watch) == (kind == L"appears")) break;
    Sleep(0);
  }
  if (!MoveFileExW(dir.c_str(), (dir + L".aside").c_str(), 0)) {
    printf("denied %lu\n", GetLastError());
    return 0;
  }
  printf(PlantLink(dir, target, true) ? "swapped\n" : "no link\n");
  return 0;
}
