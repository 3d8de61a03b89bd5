// A FILETIME structure and the 64-bit count of FILETIME units that the
// platform seam passes around (platform/filetime.h).
#pragma once

#include <windows.h>

#include <cstdint>

namespace platform {

inline uint64_t FromFiletime(const FILETIME& ft) {
  return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

inline FILETIME ToFiletime(uint64_t units) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(units);
  ft.dwHighDateTime = static_cast<DWORD>(units >> 32);
  return ft;
}

}  // namespace platform
