#include "app/check_schedule.h"

#include <gtest/gtest.h>

TEST(CheckSchedule, DueOnlyOutsideTheDayAfterTheLastUpdate) {
  const int64_t now = 1765000000;  // a present-day time
  struct Case {
    int64_t stored;
    bool due;
  } cases[] = {
      {0, true},                              // no "lctime": 0
      {now, false},                           // just updated
      {now - 86400, false},                   // exactly a day ago
      {now - 86401, true},                    // a second more
      {now + 1, true},                        // in the future
      {now - 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsCheckDueAt(static_cast<uint32_t>(c.stored), now), c.due) << c.stored;
}

TEST(CheckSchedule, StoredValueIsReadBackUnsigned) {
  // Times past 2038 are stored as negative text; read back as unsigned they
  // compare correctly again until 2106.
  const int64_t now = 0x80000010LL;
  int32_t stored = StoredCheckTime(now);
  EXPECT_LT(stored, 0);
  EXPECT_FALSE(IsCheckDueAt(static_cast<uint32_t>(stored), now));
  EXPECT_EQ(StoredCheckTime(1765000000), 1765000000);
}
