// What the process's own token says about its rights.
#pragma once

#include <windows.h>

#include <string>

// True when the process runs with an administrator's full token (elevated
// under UAC; on a system without UAC, a member of Administrators).
bool ProcessIsElevated();

// The string form of the SID of the process's user ("S-1-5-21-..."); empty
// when the token cannot be read.
std::wstring ProcessUserSid();

// Where this process keeps its registry records (the runs' temporary
// folders, the package download's): HKEY_LOCAL_MACHINE when it is elevated,
// where only administrators write; HKEY_CURRENT_USER otherwise, which is the
// one it can write (a process without elevation, such as every run of a
// per-user install, cannot write the machine's key). A process acts on the
// records of its own root only, so an elevated one never on what the user
// could have written.
HKEY ProcessRecordRoot();
