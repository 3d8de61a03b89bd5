/*
 * Tests the whitespace trimmers, the character splitter, ASCII lowercasing and the conversions
 * between ANSI and wide text. The trimmers run both with separate strings and with one string as
 * input and output. The wide trimmer is also swept over every 16-bit value, and the splitter is
 * checked for trimmed pieces, kept empty pieces and appending to an existing list.
 */
#include "base/strings/string_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "base/strings/sys_string_conversions.h"

namespace base {
namespace {

TEST(TrimWideSpace, EveryMemberOfTheSetAndNothingElse) {
  // This is the test's own copy of the set, so a change to the trimmer's set has to be repeated
  // here and in both counts of 27.
  const unsigned members[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                              0xA0,   0x1680, 0x180E, 0x2000, 0x2001, 0x2002, 0x2003,
                              0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                              0x200C, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  ASSERT_EQ(27u, sizeof(members) / sizeof(members[0]));
  size_t count = 0;
  // The counter must be wider than 16 bits: otherwise u <= 0xFFFF would always hold and the loop
  // would not end.
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const wchar_t c = static_cast<wchar_t>(u);
    std::wstring text = std::wstring(1, c) + L"x" + std::wstring(1, c);
    std::wstring out;
    TrimWideSpace(text, &out);
    const bool is_member =
        std::find(std::begin(members), std::end(members), u) != std::end(members);
    if (is_member) {
      ++count;
      EXPECT_EQ(L"x", out) << std::hex << u;
    } else {
      EXPECT_EQ(text, out) << std::hex << u;
    }
  }
  // A duplicate in the list would pass the size check above but give fewer than 27 hits here.
  EXPECT_EQ(27u, count);
}

TEST(TrimWideSpace, Cases) {
  struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"", L""},
      {L" \t\r\n", L""},
      {L"\u3000", L""},
      {L"\u3000abc\u00a0", L"abc"},
      {L"\u200babc", L"\u200babc"},   // zero-width space is not in the set
      {L"\u200cabc\u200c", L"abc"},
      {L"  a b  ", L"a b"},
      {L"a", L"a"},
      {L" a", L"a"},
      {L"a ", L"a"},
  };
  for (const auto& c : cases) {
    // Starting from junk shows that the output is replaced, even when the result is empty.
    std::wstring out = L"junk";
    TrimWideSpace(c.in, &out);
    EXPECT_EQ(c.out, out) << c.in;
    std::wstring same = c.in;
    // Input and output are one string here, so the trimmer must not clear the output before it has
    // read the input.
    TrimWideSpace(same, &same);
    EXPECT_EQ(c.out, same) << c.in;
  }
}

TEST(TrimWideSpace, NulIsNotWhitespace) {
  // The explicit length keeps both NULs; from the bare literal the string would be empty.
  std::wstring text(L"\0a\0", 3);
  std::wstring out;
  TrimWideSpace(text, &out);
  EXPECT_EQ(text, out);
}

TEST(TrimAsciiSpace, Cases) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"\t\n\v\f\r ", ""},
      {" a b ", "a b"},
      {"\xa0" "a", "\xa0" "a"},   // a non-breaking space byte stays
      {"a\x85", "a\x85"},
  };
  for (const auto& c : cases) {
    std::string out = "junk";
    TrimAsciiSpace(c.in, &out);
    EXPECT_EQ(c.out, out) << '"' << c.in << '"';
    std::string same = c.in;
    TrimAsciiSpace(same, &same);
    EXPECT_EQ(c.out, same);
  }
}

TEST(SplitByChar, Cases) {
  using Pieces = std::vector<std::string>;
  // The number of pieces follows the separators, so a lone dot gives two empty pieces, but a text
  // that is empty or all blanks gives none.
  struct {
    const char* in;
    Pieces out;
  } cases[] = {
      {"1.2.3", {"1", "2", "3"}},
      {"", {}},
      {"   ", {}},
      {"1..2", {"1", "", "2"}},
      {"1.", {"1", ""}},
      {".1", {"", "1"}},
      {".", {"", ""}},
      {" 1 . 2 ", {"1", "2"}},
      {"\t1\t", {"1"}},
      {"abc", {"abc"}},
      {" . ", {"", ""}},
  };
  for (const auto& c : cases) {
    Pieces pieces;
    SplitByChar(c.in, '.', &pieces);
    EXPECT_EQ(c.out, pieces) << '"' << c.in << '"';
  }
}

TEST(SplitByChar, AppendsToTheList) {
  std::vector<std::string> pieces = {"x"};
  SplitByChar("a.b", '.', &pieces);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ((std::vector<std::string>{"x", "a", "b"}), pieces);
  // With a non-empty list, even an empty text adds its one (empty) piece.
  SplitByChar("", '.', &pieces);
  EXPECT_EQ(4u, pieces.size());
}

TEST(LowerAsciiLetters, OnlyAsciiLettersChange) {
  EXPECT_EQ(L"app-dir", LowerAsciiLetters(L"APP-Dir"));
  EXPECT_EQ(L"\u00c9t\u00c9", LowerAsciiLetters(L"\u00c9T\u00c9"));
  // These symbols are the direct neighbours of A, Z, a and z, so a range check that is off by one
  // shows here.
  EXPECT_EQ(L"@[`{az09", LowerAsciiLetters(L"@[`{AZ09"));
  EXPECT_EQ(L"", LowerAsciiLetters(L""));
}

TEST(AnsiConversions, EmptyStaysEmpty) {
  EXPECT_EQ(L"", AnsiToWide(""));
  EXPECT_EQ("", WideToAnsi(L""));
}

TEST(AnsiConversions, AsciiRoundTrips) {
  const std::string ascii = "1.2.3.4 C:\\Program Files\\x";
  EXPECT_EQ(L"1.2.3.4 C:\\Program Files\\x", AnsiToWide(ascii));
  EXPECT_EQ(ascii, WideToAnsi(AnsiToWide(ascii)));
}

TEST(AnsiConversions, EmbeddedNulIsConverted) {
  // The length is explicit: nothing stops at a NUL.
  const std::string narrow("a\0b", 3);
  EXPECT_EQ(std::wstring(L"a\0b", 3), AnsiToWide(narrow));
  EXPECT_EQ(narrow, WideToAnsi(std::wstring(L"a\0b", 3)));
}

TEST(AnsiConversions, LatinLetterRoundTrips) {
  // U+00E9 exists in the Western code pages and in UTF-8 alike.
  const std::wstring wide = L"caf\u00e9";
  const std::string narrow = WideToAnsi(wide);
  // The exact bytes depend on the code page: the last letter is one byte in 1252 and two in UTF-8.
  EXPECT_FALSE(narrow.empty());
  EXPECT_EQ(wide, AnsiToWide(narrow));
}

}  // namespace
}  // namespace base
