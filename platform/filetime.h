// Windows FILETIME units, the one time format of the platform seam: 100 ns
// since 1601-01-01 00:00:00 UTC. The POSIX side converts through here.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint64_t kFiletimeUnitsPerSecond = 10000000;
// FILETIME units at 1970-01-01 00:00:00 UTC.
constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;

// Seconds since 1970-01-01 UTC, rounded down (also before 1970), and the
// 100 ns units left over, 0 to 9999999.
inline void FiletimeToUnix(uint64_t filetime, int64_t* seconds, int64_t* rest_units) {
  const int64_t units = static_cast<int64_t>(filetime - kFiletimeUnixEpoch);
  const int64_t per_second = static_cast<int64_t>(kFiletimeUnitsPerSecond);
  *seconds = units / per_second;
  *rest_units = units % per_second;
  if (*rest_units < 0) {
    *rest_units += per_second;
    *seconds -= 1;
  }
}

// DOS date and time (as archivers store them) to FILETIME units, taken as
// UTC. False for a date or time that names no real moment (a month of 0).
bool DosDateTimeToFiletime(uint16_t dos_date, uint16_t dos_time, uint64_t* filetime);

// Seconds since 1970-01-01 UTC (0 or more) to FILETIME units, through the
// broken-down UTC calendar time.
bool UnixTimeToFiletime(uint32_t seconds, uint64_t* filetime);

}  // namespace platform
