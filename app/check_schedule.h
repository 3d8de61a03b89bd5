// The daily check schedule: once an update has been applied, the next check
// waits a day. Pure arithmetic, so it is tested natively too.
#pragma once

#include <cstdint>

constexpr int64_t kCheckIntervalSeconds = 86400;

// `stored` is "lctime" as read back (unsigned 32-bit); `now` is seconds since
// 1970-01-01 UTC. Due when the stored time lies in the future or more than a
// day back.
bool IsCheckDueAt(uint32_t stored, int64_t now);

// "lctime" keeps the low 32 bits of the time as a signed 32-bit number.
int32_t StoredCheckTime(int64_t now);
