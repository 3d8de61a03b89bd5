#include "platform/filetime.h"

#include <windows.h>

#include "platform/calendar.h"
#include "platform/filetime_win.h"

namespace platform {

bool DosDateTimeToFiletime(uint16_t dos_date, uint16_t dos_time, uint64_t* filetime) {
  FILETIME ft;
  if (!DosDateTimeToFileTime(dos_date, dos_time, &ft)) return false;
  *filetime = FromFiletime(ft);
  return true;
}

bool UnixTimeToFiletime(uint32_t seconds, uint64_t* filetime) {
  // Break the time down as UTC calendar time ourselves: the CRT's gmtime
  // takes a 32-bit time_t on some runtimes and a 64-bit one on others.
  uint32_t rest = seconds % 86400;
  CivilDate date = CivilFromDays(seconds / 86400);
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(date.year);
  st.wMonth = static_cast<WORD>(date.month);
  st.wDay = static_cast<WORD>(date.day);
  st.wHour = static_cast<WORD>(rest / 3600);
  st.wMinute = static_cast<WORD>(rest / 60 % 60);
  st.wSecond = static_cast<WORD>(rest % 60);
  st.wMilliseconds = 0;
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  *filetime = FromFiletime(ft);
  return true;
}

}  // namespace platform
