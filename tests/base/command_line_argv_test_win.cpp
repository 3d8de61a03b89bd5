// Checks our rendering and our portable splitter against the real
// CommandLineToArgvW.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <random>

#include "base/command_line.h"
#include "base/command_line_split.h"
#include "tests/support/platform_split_win.h"

namespace base {
namespace {

using Tokens = std::vector<std::wstring>;

using testutil::PlatformSplit;

const wchar_t* const kTrickyValues[] = {
    L"plain",
    L"with space",
    L"two  spaces",
    L"trailing\\",
    L"trailing\\\\\\",
    L"C:\\Program Files\\App",
    L"C:\\Program Files\\App\\",
    L"a\\b",
    L"q\"uote",
    L"\"",
    L"\"\"",
    L"\\\"",
    L"\\\\\"",
    L"a\\\\\\\"b\\",
    L"tab\tinside",
    L"\ttab-led",
    L"x=y",
    L"=",
    L"-not-a-switch-value",
    L"caf\u00e9 \u4e2d\u6587",
    L"\u00e9\\",
};

// Switch values survive the round trip: rendering, the real splitter, parsing.
TEST(CommandLineToArgvW, ReadsBackRenderedSwitchValues) {
  for (const wchar_t* value : kTrickyValues) {
    CommandLine built;
    built.SetProgramPath(L"C:\\Program Files\\Q\\quorbin.exe");
    built.AddSwitch(L"v", value);
    // A value of v whose quote failed to close would swallow this switch, so checking it too
    // catches damage beyond v.
    built.AddSwitch(L"app-dir", L"C:\\Q\\");
    const std::wstring line = built.ToCommandLineString();
    const Tokens split = PlatformSplit(line);
    EXPECT_EQ(built.tokens(), split) << line;

    CommandLine parsed;
    parsed.ParseText(line);
    EXPECT_EQ(value, parsed.SwitchValue(L"v")) << line;
    EXPECT_EQ(L"C:\\Q\\", parsed.SwitchValue(L"app-dir")) << line;
  }
}

TEST(CommandLineToArgvW, ReadsBackRenderedArguments) {
  CommandLine built;
  built.SetProgramPath(L"C:\\q.exe");
  for (const wchar_t* value : kTrickyValues) built.AddArgument(value);
  // An empty argument survives only as a pair of quotes; rendered bare it would vanish and leave
  // one token too few.
  built.AddArgument(L"");
  const std::wstring line = built.ToCommandLineString();
  EXPECT_EQ(built.tokens(), PlatformSplit(line)) << line;
}

// The rendered line starts with a space, which the splitter reads as an empty first token. Without
// it, --app-updated would be taken for the program.
TEST(CommandLineToArgvW, ProgramLessLineHasAnEmptyProgram) {
  CommandLine built;
  built.AddSwitch(L"app-updated", L"");
  built.AddSwitchNumber(L"app-upid", 77);
  built.AddSwitch(L"app-uver", L"1.2.3.4");
  EXPECT_EQ(built.tokens(), PlatformSplit(built.ToCommandLineString()));
}

// In the first token backslashes never escape. Later, an even run before a quote is halved and the
// quote stays active, while an odd run makes it literal: two give one backslash, three give one
// backslash and a quote character.
const wchar_t* const kTrickyLines[] = {
    L"p",
    L"p a b",
    L"p\ta\t\tb  ",
    L"\"C:\\Program Files\\p.exe\" x",
    L"\"C:\\dir\\\" x",
    L"C:\\a\\\"b c",
    L" p a",
    L"\tp a",
    L"p \"a b\" c",
    L"p a\"b c\"d",
    L"p \"\"",
    L"p \"\" \"\"",
    L"p a\\b a\\\\b a\\\"b",
    L"p a\\\\\"b c\"",
    L"p a\\\\\\\"b",
    L"p \"a\\\\\"",
    L"p \"a\\\" b\"",
    L"p \"unterminated arg",
    L"p \"a\"\"b\"",
    L"p \"a\"\"b c\"",
    L"p \"\"\"\"",
    L"p \"\"\"",
    L"p \"\"\"\"\"",
    L"p \"\"\"\"\"\"",
    L"p a\"\"b",
    L"p a\"\"\"b",
    L"p \"a\"\"\"b c\"",
    L"p \\\\\\\\\"\"a",
    L"p a\n b",
    L"p \u00e9\u3000x",
    L"\"p\"x y",
    L"\"p",
    L"\"\" a",
    L"p \\",
    L"p \\\\ \"\\\\\"",
    L"p \"\\\\\\\"\"",
};

TEST(CommandLineToArgvW, PortableSplitterAgreesOnTrickyLines) {
  for (const wchar_t* line : kTrickyLines) {
    EXPECT_EQ(PlatformSplit(line), SplitCommandLine(line)) << line;
  }
}

// Random lines over the characters that matter to the splitter.
TEST(CommandLineToArgvW, PortableSplitterAgreesOnRandomLines) {
  // Quote and backslash are listed twice, so each is drawn one time in four and runs of them are
  // common even in short lines.
  const wchar_t alphabet[] = {L'a', L' ', L'\t', L'\\', L'"', L'"', L'\\', L'b'};
  // A fixed seed gives the same lines on each run, so a mismatch can be reproduced.
  std::mt19937 random(20261218);
  for (int round = 0; round < 20000; ++round) {
    std::wstring line;
    // Gives 1 to 12 characters. Zero is left out because CommandLineToArgvW answers an empty text
    // with the program path instead of splitting it.
    const int length = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) line += alphabet[random() % 8];
    const Tokens expected = PlatformSplit(line);
    ASSERT_EQ(expected, SplitCommandLine(line)) << "[" << line << "]";
  }
}

}  // namespace
}  // namespace base

namespace base {
namespace {

// The reason ParseText never hands the splitter an empty text.
TEST(CommandLineToArgvW, EmptyTextGivesTheProgramPath) {
  wchar_t module[MAX_PATH];
  ASSERT_NE(0u, GetModuleFileNameW(nullptr, module, MAX_PATH));
  EXPECT_EQ((Tokens{module}), PlatformSplit(L""));
  CommandLine command_line;
  // Blank text leaves the fresh instance with its one empty program token, not with this test
  // program's path.
  command_line.ParseText(L"   ");
  EXPECT_EQ((Tokens{L""}), command_line.tokens());
}

}  // namespace
}  // namespace base
