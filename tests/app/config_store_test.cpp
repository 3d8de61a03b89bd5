/*
 * Checks the stored update time and install flag through real ini files in a scratch directory,
 * pairing the Windows profile calls with the functions under test.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <time.h>

#include <string>

#include "app/config_store.h"
#include "tests/support/scratch_dir.h"

using testutil::Exists;
using testutil::ReadFileText;
using testutil::ScratchDir;
using testutil::WriteFileText;

namespace {

void StoreLcTime(const std::wstring& config, const std::wstring& text) {
  WritePrivateProfileStringW(L"update", L"lctime", text.c_str(), config.c_str());
}

}  // namespace

TEST(ConfigStore, ScheduleReadsTheStoredTime) {
  ScratchDir dir;
  std::wstring config = dir / L"config.ini";
  EXPECT_TRUE(IsCheckDue(config.c_str()));  // no file at all

  // Offsets from the real clock leave room for the test's own running time: 60 seconds is well
  // inside the day, 86405 just past it, and an hour ahead stays in the future.
  const int64_t now = _time64(nullptr);
  StoreLcTime(config, std::to_wstring(now - 60));
  EXPECT_FALSE(IsCheckDue(config.c_str()));
  StoreLcTime(config, std::to_wstring(now - 86400 - 5));
  EXPECT_TRUE(IsCheckDue(config.c_str()));
  StoreLcTime(config, std::to_wstring(now + 3600));
  EXPECT_TRUE(IsCheckDue(config.c_str()));
  // Text that is no number must count as due, as a missing file does.
  StoreLcTime(config, L"yesterday");
  EXPECT_TRUE(IsCheckDue(config.c_str()));
}

TEST(ConfigStore, WriteLastCheckTimeStoresWholeSeconds) {
  ScratchDir dir;
  std::wstring config = dir / L"config.ini";
  // A fixed time lets the stored text be compared digit for digit.
  WriteLastCheckTime(config.c_str(), 1765000123);
  wchar_t text[100];
  GetPrivateProfileStringW(L"update", L"lctime", L"", text, 100, config.c_str());
  EXPECT_STREQ(text, L"1765000123");
  WriteLastCheckTime(config.c_str(), _time64(nullptr));
  EXPECT_FALSE(IsCheckDue(config.c_str()));
}

TEST(ConfigStore, InstallFlag) {
  ScratchDir dir;
  std::wstring config = dir / L"config.ini";
  EXPECT_EQ(ReadInstallFlag(config.c_str()), 0);
  WritePrivateProfileStringW(L"main", L"inst_app", L"3", config.c_str());
  EXPECT_EQ(ReadInstallFlag(config.c_str()), 3);
}
