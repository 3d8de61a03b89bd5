/*
 * Pins the text and numbers that pass between the application and the updater in both directions:
 * the window message, the command line that starts the updater, and the switches handed back at
 * relaunch. Lines are built by the code under test, cut into tokens by Split and compared whole,
 * so quoting is judged by what a receiving process would see. The way back is checked first on
 * ready-made tokens and then on a complete line. The tests share no state and can run in any
 * order.
 */
#include "qbupdate/updater_contract.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/command_line_split.h"

namespace {

using qbupdate::BuildUpdaterArguments;
using qbupdate::BuildUpdaterCommandLine;
using qbupdate::ParseRelaunchSwitches;
using qbupdate::QuoteCommandLineValue;
using qbupdate::UpdaterOptions;

#ifdef _WIN32
// CommandLineToArgvW returns one allocation that holds both the pointers and the strings, so the
// tokens are copied out before LocalFree releases it. A null result gives an empty vector, which
// fails the caller's comparison instead of crashing it.
std::vector<std::wstring> SplitWithPlatform(const std::wstring& line) {
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out;
  if (argv == nullptr) return out;
  for (int i = 0; i < count; ++i) out.push_back(argv[i]);
  ::LocalFree(argv);
  return out;
}
#endif

// The splitter the updater will meet: the real one on Windows, else the
// updater's portable one with the same rules.
std::vector<std::wstring> Split(const std::wstring& line) {
#ifdef _WIN32
  return SplitWithPlatform(line);
#else
  return base::SplitCommandLine(line);
#endif
}

TEST(UpdateReadyMessage, RecognisedOnlyWithBothValues) {
  const std::uint32_t w = qbupdate::kUpdateReadyWParam;
  const std::uint32_t l = qbupdate::kUpdateReadyLParam;
  EXPECT_TRUE(qbupdate::IsUpdateReadyMessage(0x1405, w, l));
  EXPECT_FALSE(qbupdate::IsUpdateReadyMessage(0x1404, w, l));
  // This line can only pass while the two constants differ, so giving both the same value would
  // fail here.
  EXPECT_FALSE(qbupdate::IsUpdateReadyMessage(0x1405, l, w));  // swapped
  EXPECT_FALSE(qbupdate::IsUpdateReadyMessage(0x1405, w, 0));
  EXPECT_FALSE(qbupdate::IsUpdateReadyMessage(0x1405, 0, l));
  // A 64-bit receiver must not match on the low half alone.
  EXPECT_FALSE(qbupdate::IsUpdateReadyMessage(0x1405, (std::uint64_t{1} << 32) | w, l));
#ifdef _WIN32
  // As the window procedure gets them.
  EXPECT_TRUE(qbupdate::IsUpdateReadyMessage(0x1405, static_cast<WPARAM>(w),
                                              static_cast<LPARAM>(l)));
#endif
}

struct QuoteCase {
  const wchar_t* value;
  const wchar_t* quoted;
};

// Backslashes count only in front of a quote: the splitter reads 2n of them plus a quote as n and
// a delimiter, and 2n+1 plus a quote as n and a literal quote. One backslash before a quote is
// therefore doubled to 2, and one more escapes the quote, which makes 3. A trailing run is doubled
// because the closing quote follows it.
TEST(QuoteCommandLineValue, Renderings) {
  const QuoteCase cases[] = {
      {L"", L""},
      {L"plain", L"plain"},
      {L"C:\\Program Files\\App", L"\"C:\\Program Files\\App\""},
      {L"a\\b", L"\"a\\b\""},                      // backslash alone triggers, not doubled
      {L"C:\\Quorbin\\", L"\"C:\\Quorbin\\\\\""},  // trailing backslash doubled
      {L"a\\\\", L"\"a\\\\\\\\\""},                // every trailing backslash doubled
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},             // 1 backslash + quote -> 3 + quote
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},        // 2 backslashes + quote -> 5 + quote
      {L"\"", L"\"\\\"\""},
      {L"tab\there", L"\"tab\there\""},            // a tab would split the token
      {L"a\nb", L"\"a\nb\""},                      // line breaks are quoted too
      {L"a\rb", L"\"a\rb\""},
      {L"a\vb", L"\"a\vb\""},
      {L"a=b=c", L"a=b=c"},
      {L"\u00e9\u3000", L"\u00e9\u3000"},          // other characters pass as they are
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(QuoteCommandLineValue(c.value), c.quoted) << "value: " << c.value;
  }
}

// Every value comes back from the splitter as exactly one token, unchanged;
// a value that looks like further switches stays inside its own.
TEST(BuildUpdaterCommandLine, ValuesRoundTripThroughTheSplitter) {
  // The hostile values hold spaces, tabs, quotes and trailing backslashes, alone or followed by
  // text shaped like a real switch.
  const wchar_t* values[] = {
      L"C:\\Quorbin",
      L"C:\\Program Files\\Quorbin",
      L"C:\\Program Files\\Quorbin\\",
      L"C:\\Quorbin\\\\",
      L"Z:\\tmp\\dir with \"quote\"",
      L"x --app-ppid=5",
      L"x\t--app-ppid=5",
      L"x\" --app-wnd=7 \"",
      L"\\\\server\\share\\",
      L"\\\"",
      L"a=b",
      L"\x00dcnic\x00f6de \x0434\x0438\x0440",
  };
  for (const wchar_t* value : values) {
    // The value goes into two places, the folder and the channel, so a quoting error in the first
    // would also disturb the switches after it. The window 0x10074 is 65536 + 116 and has to
    // appear in decimal as 65652.
    UpdaterOptions options;
    options.app_dir = value;
    options.app_pid = 4242;
    options.main_window = 0x10074;
    options.channel_id = value;
    options.log_level = 33554432;
    const std::wstring line =
        BuildUpdaterCommandLine(L"C:\\Program Files\\Quorbin\\qbupdate.exe", options);
    const std::vector<std::wstring> tokens = Split(line);
    // Comparing the whole list catches extra tokens too. Left unquoted, "x --app-ppid=5" would
    // break in two at both places and give 8 tokens instead of 6.
    const std::vector<std::wstring> expected = {
        L"C:\\Program Files\\Quorbin\\qbupdate.exe",
        std::wstring(L"--app-dir=") + value,
        L"--app-ppid=4242",
        L"--app-wnd=65652",
        std::wstring(L"--app-cid=") + value,
        L"--log-level=33554432",
    };
    EXPECT_EQ(tokens, expected) << "line: " << line;
#ifdef _WIN32
    // Needed only on Windows, where Split uses the system's splitter; elsewhere Split is already
    // the portable one, and this would compare it with itself.
    EXPECT_EQ(base::SplitCommandLine(line), tokens) << "portable splitter differs: " << line;
#endif
  }
}

// The text starts with a space so that it can follow a program path directly. An empty channel
// drops its switch altogether, while a zero process id or window is still written as 0. The
// largest 32-bit window must print as 4294967295, not as a negative number.
TEST(BuildUpdaterArguments, OrderAndOptionalChannel) {
  UpdaterOptions options;
  options.app_dir = L"D:\\Q";
  options.app_pid = 12;
  options.main_window = 0xFFFFFFFFu;
  EXPECT_EQ(BuildUpdaterArguments(options),
            L" --app-dir=\"D:\\Q\" --app-ppid=12 --app-wnd=4294967295 --log-level=1");
  options.channel_id = L"beta";
  options.app_pid = 0;
  options.main_window = 0;
  EXPECT_EQ(BuildUpdaterArguments(options),
            L" --app-dir=\"D:\\Q\" --app-ppid=0 --app-wnd=0 --app-cid=beta --log-level=1");
}

// The args are tokens without the program path. An absent number and a rejected one both expect
// has_pid false and pid 0.
struct RelaunchCase {
  std::vector<std::wstring> args;
  bool updated;
  bool has_pid;
  std::uint32_t pid;
  const wchar_t* version;
};

// Names match whole and in any letter case, after one dash, two dashes or a slash, with blanks
// around the token ignored. The value starts after the first equals sign, so "--app-uver=a=b"
// gives "a=b". The process id must be all digits and fit 32 bits: 4294967295 passes and 4294967296
// is dropped.
TEST(ParseRelaunchSwitches, Table) {
  const RelaunchCase cases[] = {
      {{}, false, false, 0, L""},
      {{L"--app-updated", L"--app-upid=312", L"--app-uver=1.2.3.4"}, true, true, 312, L"1.2.3.4"},
      {{L"/APP-UPDATED", L"-App-UPid=7", L"--APP-UVER=0.0.0.1"}, true, true, 7, L"0.0.0.1"},
      {{L"--app-updated="}, true, false, 0, L""},
      {{L"--app-upid=4294967295"}, false, true, 4294967295u, L""},
      {{L"--app-upid=4294967296"}, false, false, 0, L""},
      {{L"--app-upid=-1"}, false, false, 0, L""},
      {{L"--app-upid=12x"}, false, false, 0, L""},
      {{L"--app-upid="}, false, false, 0, L""},
      {{L"--app-upid=5", L"--app-upid=6"}, false, true, 6, L""},  // last one wins
      {{L"--app-uver=a=b"}, false, false, 0, L"a=b"},
      {{L"--", L"--app-updated", L"--app-upid=5"}, false, false, 0, L""},  // after "--": arguments
      {{L"app-updated", L"file.txt"}, false, false, 0, L""},
      {{L"  --app-updated  "}, true, false, 0, L""},
      {{L"--app-updatedx", L"--app-upid2=5"}, false, false, 0, L""},
  };
  for (const RelaunchCase& c : cases) {
    const qbupdate::RelaunchInfo info = ParseRelaunchSwitches(c.args);
    std::wstring joined;
    // Brackets around each token make its blanks visible in a failure message.
    for (const std::wstring& a : c.args) joined += L"[" + a + L"]";
    EXPECT_EQ(info.updated, c.updated) << joined;
    EXPECT_EQ(info.has_updater_pid, c.has_pid) << joined;
    EXPECT_EQ(info.updater_pid, c.pid) << joined;
    EXPECT_EQ(info.previous_version, c.version) << joined;
  }
}

// The relaunch line as the updater renders it (program path quoted, two
// spaces, bare switch first) is read back by the application.
TEST(ParseRelaunchSwitches, ReadsTheUpdatersRelaunchLine) {
  const std::wstring line =
      L"\"C:\\Program Files\\Quorbin\\quorbin.exe\"  --app-updated --app-upid=1234 --app-uver=2.0.0.7";
  std::vector<std::wstring> tokens = Split(line);
  // This has to stop the test on a wrong count, because the next lines index and erase the first
  // token. Four also shows that the double space adds no empty token.
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0], L"C:\\Program Files\\Quorbin\\quorbin.exe");
  tokens.erase(tokens.begin());
  const qbupdate::RelaunchInfo info = ParseRelaunchSwitches(tokens);
  EXPECT_TRUE(info.updated);
  EXPECT_TRUE(info.has_updater_pid);
  EXPECT_EQ(info.updater_pid, 1234u);
  EXPECT_EQ(info.previous_version, L"2.0.0.7");
}

}  // namespace
