/*
 * Checks that a failing QB_CHECK ends the process with a located message and that a passing one
 * evaluates its condition once.
 */
#include "base/check.h"

#include <gtest/gtest.h>

#include "base/strings/string_number_conversions.h"

namespace {

TEST(CheckDeathTest, ReportsExpressionFileAndLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The + 1 names the next line, so nothing may come between this and the EXPECT_DEATH.
  const int line = __LINE__ + 1;
  EXPECT_DEATH(QB_CHECK(1 + 1 == 3),
               "^tests/base/check_test\\.cpp." + std::to_string(line) +
                   ".: Check failed: 1 \\+ 1 == 3");
}

TEST(Check, PassingCheckHasNoEffect) {
  int evaluated = 0;
  QB_CHECK(++evaluated == 1);
  EXPECT_EQ(1, evaluated);
}

}  // namespace
