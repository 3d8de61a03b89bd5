// The kind and link count of an open file or folder (Windows build).
// GetFileInformationByHandle also fetches the volume's serial number, which
// Wine asks of its mount manager: about a millisecond a call, where the two
// facts alone take microseconds. Checks that need no identity use this.
#pragma once

#include <windows.h>

namespace platform {

struct EntryFacts {
  DWORD attributes = 0;
  DWORD links = 0;
};

bool GetEntryFacts(HANDLE handle, EntryFacts* facts);

}  // namespace platform
