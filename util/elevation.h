// What the process's own token says about its rights.
#pragma once

#include <string>

// True when the process runs with an administrator's full token (elevated
// under UAC; on a system without UAC, a member of Administrators).
bool ProcessIsElevated();

// The string form of the SID of the process's user ("S-1-5-21-..."); empty
// when the token cannot be read.
std::wstring ProcessUserSid();
