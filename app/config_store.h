// The application's configuration store ("User Data\config\config.ini"),
// read and written only through the platform's INI profile functions.
#pragma once

#include <cstdint>

// True when the update run may go on: no update was applied in the last day.
bool IsCheckDue(const wchar_t* config_path);
// Records `now` (seconds since 1970-01-01 UTC) as the time of the last
// applied update. The store lies in "User Data", which the user can write
// to: false, and nothing written, when the file or a folder of
// "User Data\config\config.ini" is a link (or the write fails).
bool WriteLastCheckTime(const wchar_t* config_path, int64_t now);
// [main] "inst_app", written by the application; 0 when absent.
int ReadInstallFlag(const wchar_t* config_path);
