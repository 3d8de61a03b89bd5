// The final path of an open file or folder (Windows build): where a handle
// leads, every link on the way resolved.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// Whether the system can tell a handle's final path; Windows XP has no
// GetFinalPathNameByHandleW.
bool CanTellFinalPath();
// The path the system reached the open entry by; empty when it cannot say.
std::wstring FinalPathOf(HANDLE handle);

}  // namespace platform
