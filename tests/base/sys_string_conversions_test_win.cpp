// The ANSI conversions against the real code page of the system.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/strings/sys_string_conversions.h"

namespace base {
namespace {

TEST(AnsiConversionsWindows, UnrepresentableCharactersBecomeTheDefaultCharacter) {
  if (GetACP() != 1252) GTEST_SKIP() << "expects the Western code page, have " << GetACP();
  EXPECT_EQ("a?b", WideToAnsi(L"a\u4e2db"));
  EXPECT_EQ("caf\xe9", WideToAnsi(L"caf\u00e9"));
  EXPECT_EQ(L"\u20ac", AnsiToWide("\x80"));  // the euro sign of code page 1252
}

}  // namespace
}  // namespace base
