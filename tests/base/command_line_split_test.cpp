#include "base/command_line_split.h"
#include "qbupdate/updater_contract.h"

#include <gtest/gtest.h>

#include "base/command_line.h"

namespace base {
namespace {

using Tokens = std::vector<std::wstring>;

// The documented splitting rules, case by case. The Windows build checks the
// same cases (and more) against the real CommandLineToArgvW.
TEST(SplitCommandLine, Table) {
  struct {
    const wchar_t* text;
    Tokens tokens;
  } cases[] = {
      {L"p", {L"p"}},
      {L"p a b", {L"p", L"a", L"b"}},
      {L"p\ta\t\tb  ", {L"p", L"a", L"b"}},
      {L"\"C:\\Program Files\\p.exe\" x", {L"C:\\Program Files\\p.exe", L"x"}},
      {L"\"C:\\dir\\\" x", {L"C:\\dir\\", L"x"}},    // no escapes in the program
      {L"C:\\a\\\"b c", {L"C:\\a\\\"b", L"c"}},
      {L" p a", {L"", L"p", L"a"}},                 // leading space: empty program
      {L"p \"a b\" c", {L"p", L"a b", L"c"}},
      {L"p a\"b c\"d", {L"p", L"ab cd"}},
      {L"p \"\"", {L"p", L""}},
      {L"p \"\" \"\"", {L"p", L"", L""}},
      {L"p a\\b", {L"p", L"a\\b"}},
      {L"p a\\\\b", {L"p", L"a\\\\b"}},
      {L"p a\\\"b", {L"p", L"a\"b"}},
      {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
      {L"p \"a\\\\\"", {L"p", L"a\\"}},
      {L"p \"a\\\" b\"", {L"p", L"a\" b"}},
      {L"p \"unterminated arg", {L"p", L"unterminated arg"}},
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},
      {L"p \"a\"\"b c\"", {L"p", L"a\"b", L"c"}},
      {L"p \"\"\"\"", {L"p", L"\""}},
      {L"p a\n b", {L"p", L"a\n", L"b"}},
      {L"p \u00e9\u3000x", {L"p", L"\u00e9\u3000x"}},
      {L"", {L""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.tokens, SplitCommandLine(c.text)) << c.text;
  }
}

// Values rendered by the one quoting rule come back unchanged through the splitter.
TEST(SplitCommandLine, ReadsBackQuotedValues) {
  const wchar_t* values[] = {
      L"plain", L"with space", L"trailing\\", L"trailing\\\\", L"C:\\Program Files\\App\\",
      L"q\"uote", L"\\\"", L"\\\\\"\\", L"\"\"", L"tab\there", L"  ", L"a\\b\\\\c",
      L"\u00e9\u4e2d", L"x=y z",
  };
  for (const wchar_t* value : values) {
    const std::wstring line = L"p " + qbupdate::QuoteCommandLineValue(value) + L" end";
    EXPECT_EQ((Tokens{L"p", value, L"end"}), SplitCommandLine(line)) << line;
  }
}

}  // namespace
}  // namespace base
