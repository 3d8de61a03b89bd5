/*
 * Subtracts in 64 bits, so a stored time ahead of `now` gives a negative difference instead of
 * wrapping.
 */
#include "app/check_schedule.h"

bool IsCheckDueAt(uint32_t stored, int64_t now) {
  int64_t elapsed = now - static_cast<int64_t>(stored);
  return elapsed < 0 || elapsed > kCheckIntervalSeconds;
}

int32_t StoredCheckTime(int64_t now) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(now)));
}
