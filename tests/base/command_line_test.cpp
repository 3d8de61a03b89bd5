#include "base/command_line.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using Tokens = std::vector<std::wstring>;

// The first token becomes the program, so switches and arguments start at the second.
CommandLine Parsed(const Tokens& tokens) {
  CommandLine command_line;
  command_line.ParseTokens(tokens);
  return command_line;
}

// At most two hyphens count, so a third belongs to the name, and a slash counts alone. The count
// does not tell whether a name follows: a bare -- still gives 2.
TEST(CountSwitchPrefix, Prefixes) {
  EXPECT_EQ(2u, CountSwitchPrefix(L"--x"));
  EXPECT_EQ(2u, CountSwitchPrefix(L"---x"));
  EXPECT_EQ(2u, CountSwitchPrefix(L"--"));
  EXPECT_EQ(1u, CountSwitchPrefix(L"-x"));
  EXPECT_EQ(1u, CountSwitchPrefix(L"-"));
  EXPECT_EQ(1u, CountSwitchPrefix(L"/x"));
  EXPECT_EQ(1u, CountSwitchPrefix(L"/-x"));
  EXPECT_EQ(0u, CountSwitchPrefix(L"x--"));
  EXPECT_EQ(0u, CountSwitchPrefix(L""));
  EXPECT_EQ(0u, CountSwitchPrefix(L"\u2013x"));  // an en dash is not a hyphen
}

// The name keeps its prefix and case at this stage. The split is at the first =, so --a=b=c has
// the value b=c. --=v passes with an empty name because something follows the prefix, while a bare
// -- is refused.
TEST(SplitSwitchToken, Table) {
  struct {
    const wchar_t* token;
    bool ok;
    const wchar_t* name;
    const wchar_t* value;
  } cases[] = {
      {L"--App-Dir=D:\\X", true, L"--App-Dir", L"D:\\X"},
      {L"--a=b=c", true, L"--a", L"b=c"},
      {L"--a=", true, L"--a", L""},
      {L"--a", true, L"--a", L""},
      {L"--=v", true, L"--", L"v"},
      {L"/x", true, L"/x", L""},
      {L"--", false, L"", L""},
      {L"-", false, L"", L""},
      {L"/", false, L"", L""},
      {L"x=1", false, L"", L""},
      {L"", false, L"", L""},
  };
  for (const auto& c : cases) {
    // The preset text shows that a refused token clears both outputs instead of leaving them
    // alone.
    std::wstring name = L"old";
    std::wstring value = L"old";
    EXPECT_EQ(c.ok, SplitSwitchToken(c.token, &name, &value)) << c.token;
    EXPECT_EQ(c.name, name) << c.token;
    EXPECT_EQ(c.value, value) << c.token;
  }
}

TEST(CommandLine, ConstructedProgramLess) {
  CommandLine command_line;
  EXPECT_EQ(L"", command_line.program());
  EXPECT_EQ(1u, command_line.tokens().size());
  EXPECT_TRUE(command_line.switches().empty());
  // An empty program with nothing after it renders as nothing, without the leading space that
  // appears once there are switches.
  EXPECT_EQ(L"", command_line.ToCommandLineString());
  EXPECT_EQ(L"", command_line.ArgumentsToString());
}

TEST(CommandLine, PrefixesAndCase) {
  for (const wchar_t* token : {L"--App-Dir=D:\\X", L"/app-dir=D:\\X", L"-APP-DIR=D:\\X"}) {
    const CommandLine command_line = Parsed({L"p.exe", token});
    EXPECT_EQ(L"D:\\X", command_line.SwitchValue(L"app-dir")) << token;
    EXPECT_EQ(L"D:\\X", command_line.SwitchValue(L"APP-DIR")) << token;
    EXPECT_EQ(L"", command_line.SwitchValue(L"--app-dir")) << token;  // no prefix removal
  }
  // Only the name is folded to lower case; the value keeps its case.
  const CommandLine lower_case_value = Parsed({L"p", L"--X=AbC"});
  EXPECT_EQ(L"AbC", lower_case_value.SwitchValue(L"x"));
}

// Folding covers ASCII letters only: the lookup that differs just in T succeeds, while those that
// change the case of an accented letter find nothing.
TEST(CommandLine, NonAsciiLettersInNamesMatchExactly) {
  const CommandLine command_line = Parsed({L"p", L"--\u00c9t\u00e9=1"});
  EXPECT_EQ(L"1", command_line.SwitchValue(L"\u00c9T\u00e9"));
  EXPECT_EQ(L"", command_line.SwitchValue(L"\u00e9t\u00e9"));
  EXPECT_EQ(L"", command_line.SwitchValue(L"\u00c9t\u00c9"));
}

// The stored token is normalised: the prefix stays, the name is lower-cased and an empty value
// loses its =. So /A=1 is kept as /a=1, and --a= can no longer be told from --a.
TEST(CommandLine, SwitchSyntax) {
  struct {
    const wchar_t* token;
    const wchar_t* name;
    const wchar_t* value;
    const wchar_t* stored;  // the token as kept
  } cases[] = {
      {L"---x=1", L"-x", L"1", L"---x=1"},
      {L"--=v", L"", L"v", L"--=v"},
      {L"--a=b=c", L"a", L"b=c", L"--a=b=c"},
      {L"--a=", L"a", L"", L"--a"},
      {L"--a", L"a", L"", L"--a"},
      {L"/A=1", L"a", L"1", L"/a=1"},
      {L"-B", L"b", L"", L"-b"},
  };
  for (const auto& c : cases) {
    const CommandLine command_line = Parsed({L"p", c.token});
    // Has to stop the test on a mismatch, since begin() of an empty map must not be dereferenced
    // below.
    ASSERT_EQ(1u, command_line.switches().size()) << c.token;
    EXPECT_EQ(c.name, command_line.switches().begin()->first) << c.token;
    EXPECT_EQ(c.value, command_line.switches().begin()->second) << c.token;
    EXPECT_EQ((Tokens{L"p", c.stored}), command_line.tokens()) << c.token;
    EXPECT_TRUE(command_line.arguments().empty());
  }
}

// The map has one entry per folded name, but each occurrence keeps its token, so the rendered line
// still carries both in order.
TEST(CommandLine, SwitchGivenTwiceKeepsTheLastValueAndBothTokens) {
  const CommandLine command_line = Parsed({L"p", L"--a=1", L"--A=2"});
  EXPECT_EQ(L"2", command_line.SwitchValue(L"a"));
  EXPECT_EQ(1u, command_line.switches().size());
  EXPECT_EQ(L"p --a=1 --a=2", command_line.ToCommandLineString());
}

// The terminator is itself kept as the first argument. Rendering therefore repeats it, and --y
// stays an argument when the line is parsed again.
TEST(CommandLine, TerminatorEndsSwitches) {
  const CommandLine command_line = Parsed({L"p", L"--x", L"--", L"--y", L"z", L"--w=1"});
  EXPECT_EQ(1u, command_line.switches().size());
  EXPECT_EQ((Tokens{L"--", L"--y", L"z", L"--w=1"}), command_line.arguments());
  EXPECT_EQ(L"", command_line.SwitchValue(L"y"));
  EXPECT_EQ(L"p --x -- --y z --w=1", command_line.ToCommandLineString());
}

// Unlike --, a lone - or / does not end the switches, so --s after them still counts as one.
TEST(CommandLine, LonePrefixesArePlainArguments) {
  const CommandLine command_line = Parsed({L"p", L"-", L"/", L"plain", L"--s"});
  EXPECT_EQ((Tokens{L"-", L"/", L"plain"}), command_line.arguments());
  // The switch that came last is still kept before the arguments.
  EXPECT_EQ((Tokens{L"p", L"--s", L"-", L"/", L"plain"}), command_line.tokens());
}

TEST(CommandLine, TokensAndProgramAreTrimmed) {
  // Trimming covers Unicode blanks such as the no-break and ideographic spaces, and happens before
  // the prefix is looked for, so a blank ahead of --a=1 does not hide the switch. Inner blanks
  // stay, as in x y.
  const CommandLine command_line =
      Parsed({L"\u3000 C:\\p.exe\t", L" --a=1\u00a0", L"\u2028x y\u3000", L"\u200b--b"});
  EXPECT_EQ(L"C:\\p.exe", command_line.program());
  EXPECT_EQ(L"1", command_line.SwitchValue(L"a"));
  // U+200B is not whitespace: that token is no switch.
  EXPECT_EQ((Tokens{L"x y", L"\u200b--b"}), command_line.arguments());
}

TEST(CommandLine, ParseTokensResets) {
  CommandLine command_line = Parsed({L"p", L"--a=1", L"x"});
  command_line.ParseTokens({L"q", L"--b"});
  EXPECT_EQ((Tokens{L"q", L"--b"}), command_line.tokens());
  EXPECT_EQ(L"", command_line.SwitchValue(L"a"));
  // An empty list still leaves one empty program token, so the first element of tokens() exists.
  command_line.ParseTokens({});
  EXPECT_EQ((Tokens{L""}), command_line.tokens());
  EXPECT_TRUE(command_line.switches().empty());
}

TEST(CommandLine, ParseArgv) {
  const wchar_t* values[] = {L"p", L"--a=1", L"x"};
  CommandLine command_line;
  command_line.ParseArgv(3, values);
  EXPECT_EQ((Tokens{L"p", L"--a=1", L"x"}), command_line.tokens());
  // A count of zero or less means no tokens, and with zero the array may be null.
  command_line.ParseArgv(-1, values);
  EXPECT_EQ((Tokens{L""}), command_line.tokens());
  command_line.ParseArgv(0, nullptr);
  EXPECT_EQ((Tokens{L""}), command_line.tokens());
}

// Unlike ParseTokens with an empty list, blank text does not reset: a reused instance still shows
// its earlier switches.
TEST(CommandLine, ParseTextLeavesTheInstanceOnBlankText) {
  CommandLine command_line = Parsed({L"p", L"--a=1"});
  command_line.ParseText(L"");
  command_line.ParseText(L" \t\u3000");
  EXPECT_EQ((Tokens{L"p", L"--a=1"}), command_line.tokens());
}

TEST(CommandLine, ParseText) {
  CommandLine command_line;
  // The two backslashes before the closing quote of app-dir read as one; a single one would escape
  // the quote and run on into the next switch. The blanks in front must be trimmed first, or the
  // program would come out empty.
  command_line.ParseText(
      L"  \"C:\\Program Files\\Q\\qbupdate.exe\" --app-dir=\"C:\\Program Files\\Q\\\\\" "
      L"--app-ppid=1234 /Log-Level=0x2000000 --app-wnd=0x1A2B -- --app-cid=x \"\" \t ");
  EXPECT_EQ(L"C:\\Program Files\\Q\\qbupdate.exe", command_line.program());
  EXPECT_EQ(L"C:\\Program Files\\Q\\", command_line.SwitchValue(L"app-dir"));
  uint32_t number = 0;
  EXPECT_TRUE(command_line.SwitchNumber(L"app-ppid", &number));
  EXPECT_EQ(1234u, number);
  EXPECT_TRUE(command_line.SwitchNumber(L"log-level", &number));
  EXPECT_EQ(0x2000000u, number);
  EXPECT_TRUE(command_line.SwitchNumber(L"app-wnd", &number));
  EXPECT_EQ(0x1A2Bu, number);
  EXPECT_EQ(L"", command_line.SwitchValue(L"app-cid"));
  EXPECT_EQ((Tokens{L"--", L"--app-cid=x", L""}), command_line.arguments());
}

// The limit is on the value, not the digit count, so leading zeros pass and 4294967295 is the
// largest accepted. Hexadecimal needs a lower-case 0x, though its digits may be in either case. A
// plus sign is allowed, a minus is not.
TEST(CommandLine, SwitchNumber) {
  struct {
    const wchar_t* value;
    bool ok;
    uint32_t number;
  } cases[] = {
      {L"0x1A", true, 26},
      {L"0x1a", true, 26},
      {L"+7", true, 7},
      {L"00012", true, 12},
      {L"4294967295", true, 4294967295u},
      {L"0xFFFFFFFF", true, 4294967295u},
      {L"0x00000000FFFFFFFF", true, 4294967295u},
      {L"0", true, 0},
      {L"0X1A", false, 0},
      {L"0x", false, 0},
      {L"-7", false, 0},
      {L" 7", false, 0},
      {L"7x", false, 0},
      {L"4294967296", false, 0},
      {L"0x100000000", false, 0},
      {L"0x-1", false, 0},
      {L"0x 1", false, 0},
      {L"0x1\u00a0", false, 0},
      {L"0x\uff11", false, 0},     // a full-width digit is no hexadecimal digit
      {L"0x\u0661", false, 0},
      {L"", false, 0},
  };
  for (const auto& c : cases) {
    CommandLine command_line;
    // AddSwitch keeps the value untrimmed, so the entry with a leading space reaches the number
    // parser as it stands.
    command_line.AddSwitch(L"n", c.value);
    uint32_t number = 99;
    EXPECT_EQ(c.ok, command_line.SwitchNumber(L"n", &number)) << c.value;
    // A refused value must leave the preset 99 in place, so a caller can store its default
    // beforehand.
    EXPECT_EQ(c.ok ? c.number : 99u, number) << c.value;
  }
  CommandLine command_line;
  uint32_t number = 5;
  EXPECT_FALSE(command_line.SwitchNumber(L"absent", &number));
  EXPECT_EQ(5u, number);
}

TEST(CommandLine, Rendering) {
  CommandLine command_line;
  command_line.AddSwitch(L"a", L"");
  command_line.AddSwitchNumber(L"b", 12);
  EXPECT_EQ(L" --a --b=12", command_line.ToCommandLineString());
  EXPECT_EQ(L"--a --b=12", command_line.ArgumentsToString());

  command_line.AddArgument(L"arg one");
  // Added after an argument but rendered before it, since switches are kept ahead of arguments.
  // The given slash is kept, while names without a prefix get --.
  command_line.AddSwitch(L"/Late", L"C:\\Program Files\\App\\");
  command_line.AddSwitch(L"q", L"say \"hi\"");
  command_line.AddSwitch(L"t", L"a\\b");
  command_line.AddArgument(L"");
  EXPECT_EQ(
      L" --a --b=12 /late=\"C:\\Program Files\\App\\\\\" --q=\"say \\\"hi\\\"\" "
      L"--t=\"a\\b\" \"arg one\" \"\"",
      command_line.ToCommandLineString());
  // The path is trimmed, and its backslashes alone are enough to have it quoted.
  command_line.SetProgramPath(L" C:\\Q\\quorbin.exe ");
  EXPECT_EQ(0u, command_line.ToCommandLineString().find(L"\"C:\\Q\\quorbin.exe\" --a --b=12 /late="));
}

// Negative numbers can be written this way, though SwitchNumber refuses to read them back.
TEST(CommandLine, AddSwitchNumberFormats) {
  CommandLine command_line;
  command_line.AddSwitchNumber(L"app-upid", 0);
  command_line.AddSwitchNumber(L"n", -42);
  command_line.AddSwitchNumber(L"m", 2147483647);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int.
  command_line.AddSwitchNumber(L"k", -2147483647 - 1);
  EXPECT_EQ(L" --app-upid=0 --n=-42 --m=2147483647 --k=-2147483648",
            command_line.ToCommandLineString());
}

TEST(CommandLine, HandOverSwitches) {
  CommandLine command_line;
  command_line.AddSwitch(L"app-updated", L"");
  command_line.AddSwitchNumber(L"app-upid", 4321);
  command_line.AddSwitch(L"app-uver", L"1.2.3.4");
  EXPECT_EQ(L" --app-updated --app-upid=4321 --app-uver=1.2.3.4",
            command_line.ToCommandLineString());
}

TEST(CommandLineDeathTest, CurrentBeforeInitEndsTheProcess) {
  // This style starts the test program afresh for the child, which runs just this test, so
  // initialisation by another test in the parent cannot reach it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CommandLine::Current(),
               "command_line\\.cpp.+: Check failed: current_process_commandline_");
}

// Initialisation works once per process: the second call returns false and leaves the same
// instance in place. The first assertion therefore needs that no earlier test in this process has
// initialised it.
TEST(CommandLine, InitForCurrentProcess) {
  ASSERT_TRUE(CommandLine::InitForCurrentProcess());
  CommandLine* current = CommandLine::Current();
  ASSERT_NE(nullptr, current);
  EXPECT_NE(L"", current->program());
  EXPECT_FALSE(CommandLine::InitForCurrentProcess());
  EXPECT_EQ(current, CommandLine::Current());
}

}  // namespace
}  // namespace base
