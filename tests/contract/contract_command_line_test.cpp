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
#ifdef _WIN32
#include "tests/support/platform_split_win.h"
#endif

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

using Tokens = std::vector<std::wstring>;

// Every text of up to four characters from the classes that splitters treat
// apart: a letter, space, tab, the line breaks and vertical tab, the double
// quote and the backslash (so every run of backslashes before a quote, at
// the end, and before anything else).
std::vector<std::wstring> CharacterClassTexts() {
  static const wchar_t kClasses[] = L"a \t\n\r\v\"\\";
  std::vector<std::wstring> texts = {L""};
  for (size_t begin = 0, length = 1; length <= 4; ++length) {
    const size_t end = texts.size();
    for (size_t i = begin; i < end; ++i)
      for (const wchar_t* c = kClasses; *c; ++c) texts.push_back(texts[i] + *c);
    begin = end;
  }
  return texts;
}

// The one quoting rule (the header's, which the updater's command line uses
// too): each value comes back as one token, unchanged, as a switch value and
// as an argument, through the updater's splitter and (on Windows) through
// CommandLineToArgvW.
TEST(ContractWithUpdater, QuotedValuesOfEveryCharacterClassComeBack) {
  const std::vector<std::wstring> texts = CharacterClassTexts();
  ASSERT_EQ(texts.size(), 1u + 8 + 64 + 512 + 4096);
  for (const std::wstring& value : texts) {
    const std::wstring quoted = qbupdate::QuoteCommandLineValue(value);
    const std::wstring switch_line = L"p --v=" + quoted + L" end";
    const Tokens switch_tokens = {L"p", L"--v=" + value, L"end"};
    EXPECT_EQ(base::SplitCommandLine(switch_line), switch_tokens) << switch_line;
    // The updater's parser trims each token's ends, but a value never
    // becomes a second switch or an argument.
    base::CommandLine parsed;
    parsed.ParseText(switch_line);
    EXPECT_EQ(parsed.switches().size(), 1u) << switch_line;
    EXPECT_EQ(parsed.arguments(), Tokens{L"end"}) << switch_line;
    // An empty argument is written as "" by the updater (a bare switch by
    // the header); only non-empty values stand alone.
    const std::wstring argument_line = L"p " + quoted + L" end";
    const Tokens argument_tokens = {L"p", value, L"end"};
    if (!value.empty()) {
      EXPECT_EQ(base::SplitCommandLine(argument_line), argument_tokens) << argument_line;
    }
#ifdef _WIN32
    EXPECT_EQ(testutil::PlatformSplit(switch_line), switch_tokens) << switch_line;
    if (!value.empty()) {
      EXPECT_EQ(testutil::PlatformSplit(argument_line), argument_tokens) << argument_line;
    }
#endif
  }
}

}  // namespace
