// What the process's own token says about its rights.
#pragma once

// True when the process runs with an administrator's full token (elevated
// under UAC; on a system without UAC, a member of Administrators).
bool ProcessIsElevated();
