/*
 * Converts DOS and Unix times to FILETIME units with integer arithmetic alone, counting seconds
 * from 1970 and adding them, scaled, to kFiletimeUnixEpoch.
 */
#include "platform/filetime.h"

#include "platform/calendar.h"

namespace platform {

bool DosDateTimeToFiletime(uint16_t dos_date, uint16_t dos_time, uint64_t* filetime) {
  // Years since 1980, month and day take 7, 4 and 5 bits: 0x5921 gives 44, 9 and 1, so 2024-09-01.
  int year = 1980 + (dos_date >> 9);
  int month = (dos_date >> 5) & 15;
  int day = dos_date & 31;
  int hour = dos_time >> 11;
  int minute = (dos_time >> 5) & 63;
  // Stored in steps of two seconds; 30 and 31 become 60 and 62 and are refused below.
  int second = (dos_time & 31) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  *filetime = kFiletimeUnixEpoch + static_cast<uint64_t>(seconds) * kFiletimeUnitsPerSecond;
  return true;
}

bool UnixTimeToFiletime(uint32_t seconds, uint64_t* filetime) {
  *filetime = kFiletimeUnixEpoch + uint64_t{seconds} * kFiletimeUnitsPerSecond;
  return true;
}

}  // namespace platform
