/*
 * Pins down the number parsers and formatters with tables that record both the return value and
 * the output variable, since a refused text still has a defined output. The parser tables start
 * the output at a marker value, so a written zero can be told from an untouched variable. The
 * other tests cover formatting, a format-and-parse round trip and the hex rendering of bytes.
 */
#include "base/strings/string_number_conversions.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

struct Int32Case {
  const char* text;
  bool ok;
  int32_t value;  // the output after the call, also when it failed
};

TEST(ParseInt32, Table) {
  // Text out of range fails but leaves the nearest limit, so 2147483648 gives 2147483647. A bad
  // character keeps the digits read before it.
  const Int32Case cases[] = {
      {"123", true, 123},
      {"0", true, 0},
      {"-0", true, 0},
      {"+5", true, 5},
      {"000123", true, 123},
      {" 5", false, 5},      // leading whitespace: number kept, text refused
      {"\t\n5", false, 5},
      {"5 ", false, 5},      // trailing whitespace is a bad character
      {"5x", false, 5},
      {"", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"+-5", false, 0},
      {"--5", false, 0},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 2147483647},
      {"99999999999", false, 2147483647},
      {"-2147483648", true, std::numeric_limits<int32_t>::min()},
      {"-2147483649", false, std::numeric_limits<int32_t>::min()},
      {"00000000002147483647", true, 2147483647},
      {"0x10", false, 0},
  };
  for (const Int32Case& c : cases) {
    // No row expects 77, so a parser that leaves the output unwritten fails even the rows that
    // expect 0.
    int32_t value = 77;
    EXPECT_EQ(c.ok, ParseInt32(c.text, &value)) << '"' << c.text << '"';
    EXPECT_EQ(c.value, value) << '"' << c.text << '"';
  }
}

TEST(ParseInt32, HighBitBytesAreNotWhitespace) {
  int32_t value = 0;
  // The literal is split because a hex escape takes every hex digit that follows, and the 5 would
  // join it.
  EXPECT_FALSE(ParseInt32("\xa0" "5", &value));
  EXPECT_FALSE(ParseInt32("\xff", &value));
}

struct UInt32Case {
  const wchar_t* text;
  bool ok;
  uint32_t value;
};

TEST(ParseUInt32, Table) {
  const uint32_t kUntouched = 12345;
  // A leading minus is refused before the output is written, while an empty text or a lone plus
  // writes 0. 42949672950 is ten times the maximum, so its first ten digits still fit and the
  // eleventh overflows.
  const UInt32Case cases[] = {
      {L"4294967295", true, 4294967295u},
      {L"4294967296", false, 4294967295u},
      {L"42949672950", false, 4294967295u},
      {L"-1", false, kUntouched},
      {L"-", false, kUntouched},
      {L"+0", true, 0},
      {L"0", true, 0},
      {L"007", true, 7},
      {L"", false, 0},
      {L"+", false, 0},
      {L" 7", false, 7},
      {L"7x", false, 7},
      {L"\u0661", false, 0},   // an Arabic-Indic digit is not a digit here
      {L"\uff11", false, 0},   // nor is a full-width one
  };
  for (const UInt32Case& c : cases) {
    uint32_t value = kUntouched;
    EXPECT_EQ(c.ok, ParseUInt32(c.text, &value)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
  }
}

struct HexCase {
  const char* text;
  bool ok;
  uint32_t value;
};

TEST(ParseHexUInt32, Table) {
  const uint32_t kUntouched = 12345;
  // The limit is on the value and not on the length: 100000000 has nine digits and clamps to the
  // maximum, while 00000000FF has ten and gives 255.
  const HexCase cases[] = {
      {"0x1f", true, 31},
      {"0X1F", true, 31},
      {"1F", true, 31},
      {"1f", true, 31},
      {"+0x1f", true, 31},
      {"0x", false, 0},      // too short for the prefix: fails on the "x"
      {"0x0", true, 0},
      {"x1", false, 0},
      {"FFFFFFFF", true, 4294967295u},
      {"0xFFFFFFFF", true, 4294967295u},
      {"100000000", false, 4294967295u},
      {"00000000FF", true, 255},
      {"-1", false, kUntouched},
      {"", false, 0},
      {"1g", false, 1},
      {" 1f", false, 31},
      {"0x0x1", false, 0},
  };
  for (const HexCase& c : cases) {
    uint32_t value = kUntouched;
    EXPECT_EQ(c.ok, ParseHexUInt32(c.text, &value)) << '"' << c.text << '"';
    EXPECT_EQ(c.value, value) << '"' << c.text << '"';
  }
}

TEST(FormatInt32, Values) {
  EXPECT_EQ("0", FormatInt32(0));
  EXPECT_EQ("-1", FormatInt32(-1));
  EXPECT_EQ("65535", FormatInt32(65535));
  EXPECT_EQ("2147483647", FormatInt32(std::numeric_limits<int32_t>::max()));
  // The minimum has no positive int32_t counterpart, so a formatter that simply negates the value
  // would overflow here.
  EXPECT_EQ("-2147483648", FormatInt32(std::numeric_limits<int32_t>::min()));
  EXPECT_EQ("1000000000", FormatInt32(1000000000));
}

TEST(FormatInt32, ParsesBack) {
  const int32_t values[] = {0, 1, -1, 9, 10, -10, 65535, 65536, 2147483647, -2147483647 - 1};
  for (int32_t v : values) {
    int32_t parsed = 0;
    EXPECT_TRUE(ParseInt32(FormatInt32(v), &parsed)) << v;
    EXPECT_EQ(v, parsed);
  }
}

TEST(LowerHex, EachByteInOrderBothNibbles) {
  // 0x0f and 0xf0 would expose a dropped leading zero or swapped nibbles.
  const unsigned char bytes[] = {0x00, 0x0f, 0xf0, 0xa5, 0xff};
  EXPECT_EQ("000ff0a5ff", LowerHex(bytes, sizeof(bytes)));
  EXPECT_EQ("", LowerHex(bytes, 0));
}

}  // namespace
}  // namespace base
