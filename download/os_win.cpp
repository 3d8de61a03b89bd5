// The few Windows calls that the portable parts of the engine need.
#include <windows.h>

#include "download/engine.h"
#include "platform/fs.h"

bool TargetVolumeFreeSpace(const wchar_t* path, uint64_t* bytes) {
  // The root of the target's drive: a path without a drive letter has none.
  wchar_t letter = path[0];
  if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
  if (letter < L'A' || letter > L'Z' || path[1] != L':') return false;
  wchar_t root[4] = {letter, L':', L'\\', L'\0'};
  return platform::FreeDiskSpace(root, bytes);
}

uint32_t LastOsError() { return GetLastError(); }
