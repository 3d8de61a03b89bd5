// Both directions of the contract through the updater's own command-line
// code: what the application's header writes, the updater reads; what the
// updater writes for the relaunch, the application's header reads.
#include "qbupdate/updater_contract.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/command_line_split.h"

namespace {

TEST(ContractWithUpdater, UpdaterReadsTheSwitchesTheApplicationWrites) {
  // After a plain path come a blank with a trailing backslash, embedded quotes with two trailing
  // backslashes, and a tab followed by text that looks like a switch.
  const wchar_t* dirs[] = {
      L"C:\\Quorbin",
      L"C:\\Program Files\\Quorbin\\",
      L"Z:\\tmp\\a \"b\" c\\\\",
      L"C:\\x\t--app-ppid=1",
  };
  for (const wchar_t* dir : dirs) {
    qbupdate::UpdaterOptions options;
    options.app_dir = dir;
    // This is above the signed 32-bit maximum of 2147483647, so a signed conversion on either side
    // would lose it.
    options.app_pid = 4000000000u;
    options.main_window = 0x00020A3Cu;
    options.channel_id = L"beta \"2\"";
    options.log_level = qbupdate::kLogLevelUpdater;
    base::CommandLine line;
    line.ParseText(qbupdate::BuildUpdaterCommandLine(L"C:\\Program Files\\Quorbin\\qbupdate.exe",
                                                     options));
    EXPECT_EQ(line.program(), L"C:\\Program Files\\Quorbin\\qbupdate.exe");
    EXPECT_EQ(line.SwitchValue(qbupdate::kSwitchAppDir), dir);
    EXPECT_EQ(line.SwitchValue(qbupdate::kSwitchChannel), L"beta \"2\"");
    uint32_t pid = 0, wnd = 0, level = 0;
    EXPECT_TRUE(line.SwitchNumber(qbupdate::kSwitchAppPid, &pid));
    EXPECT_TRUE(line.SwitchNumber(qbupdate::kSwitchAppWindow, &wnd));
    EXPECT_TRUE(line.SwitchNumber(qbupdate::kSwitchLogLevel, &level));
    EXPECT_EQ(pid, 4000000000u);
    EXPECT_EQ(wnd, 0x00020A3Cu);
    EXPECT_EQ(level, 0x2000000u);
    // Directory, process id, window, channel and log level make five. A fragment without dashes
    // that broke out of a value would land in the arguments instead, hence the next check.
    EXPECT_EQ(line.switches().size(), 5u) << "a value leaked into another switch: " << dir;
    EXPECT_TRUE(line.arguments().empty());
  }
}

TEST(ContractWithUpdater, ApplicationReadsTheRelaunchSwitchesTheUpdaterWrites) {
  base::CommandLine relaunch;
  relaunch.AddSwitch(qbupdate::kSwitchUpdated, L"");
  relaunch.AddSwitchNumber(qbupdate::kSwitchUpdaterPid, 5120);
  relaunch.AddSwitch(qbupdate::kSwitchPreviousVersion, L"1.2.0.7");
  // The program path contains a blank, so without the quotes the first token would end after
  // "C:\Program".
  const std::wstring line =
      L"\"C:\\Program Files\\Quorbin\\quorbin.exe\" " + relaunch.ToCommandLineString();
  std::vector<std::wstring> tokens = base::SplitCommandLine(line);
  // Erasing from an empty vector is undefined, so the test must stop here. The program token is
  // then removed because the parser takes only the arguments.
  ASSERT_FALSE(tokens.empty());
  tokens.erase(tokens.begin());
  const qbupdate::RelaunchInfo info = qbupdate::ParseRelaunchSwitches(tokens);
  // The switch was written with an empty value, so its presence alone has to set the flag.
  EXPECT_TRUE(info.updated);
  EXPECT_TRUE(info.has_updater_pid);
  EXPECT_EQ(info.updater_pid, 5120u);
  EXPECT_EQ(info.previous_version, L"1.2.0.7");
}

// The header's quoting and the updater's agree on what needs quotes.
TEST(ContractWithUpdater, QuotingAgreesWithTheUpdaters) {
  // The list mixes values that need quotes with values that do not. A change to one quoting
  // function has to be matched in the other.
  const wchar_t* values[] = {L"", L"plain", L"a b", L"a\\b", L"end\\", L"q\"q", L"tab\tx",
                             L"\\\\\"", L"a=b"};
  for (const wchar_t* v : values) {
    EXPECT_EQ(qbupdate::QuoteCommandLineValue(v), base::QuoteArgument(v)) << v;
  }
}

}  // namespace
