/*
 * Tests dotted version numbers at three levels: parsing text into a list, comparing raw lists, and
 * the Version class with its rule of four numbers. A text that parses but has the wrong count is
 * invalid and still keeps its numbers, while a bad piece leaves the version empty. Compare needs
 * valid versions on both sides, whereas IsLowerThan takes text and answers false when that text is
 * no version.
 */
#include "base/version/version.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using Numbers = std::vector<uint16_t>;

TEST(Version, Validity) {
  // Blanks around a piece are dropped, but a blank inside one spoils the text. A single 0 is fine,
  // yet 00 and 01 are refused, as are signs and numbers above 65535.
  struct {
    const char* text;
    bool valid;
    Numbers numbers;  // what the version holds, valid or not
  } cases[] = {
      {"1.2.3.4", true, {1, 2, 3, 4}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"65535.65535.65535.65535", true, {65535, 65535, 65535, 65535}},
      {"1.2.3", false, {1, 2, 3}},
      {"1.2.3.4.5", false, {1, 2, 3, 4, 5}},
      {"1", false, {1}},
      {"65536.0.0.0", false, {}},
      {"01.2.3.4", false, {}},
      {"1.2.3.00", false, {}},
      {"+1.2.3.4", false, {}},
      {"-0.1.2.3", false, {}},
      {"-1.2.3.4", false, {}},
      {"1.2.3.4x", false, {}},
      {"1..2.3", false, {}},
      {"1.2.3.4.", false, {}},
      {".1.2.3.4", false, {}},
      {" 1 .\t2\t. 3 .4 ", true, {1, 2, 3, 4}},
      {"1.2.3.4\r\n", true, {1, 2, 3, 4}},
      {"", false, {}},
      {" \t ", false, {}},
      {"1.2. 3 4.5", false, {}},
      {"1.2.3.99999999999", false, {}},
      {"1,2,3,4", false, {}},
  };
  for (const auto& c : cases) {
    const Version version(c.text);
    EXPECT_EQ(c.valid, version.IsValid()) << '"' << c.text << '"';
    EXPECT_EQ(c.numbers, version.numbers()) << '"' << c.text << '"';
    // The factory must agree with the constructor: it returns null for the texts that the
    // constructor marks invalid.
    std::unique_ptr<Version> parsed = Version::ParseVersion(c.text);
    EXPECT_EQ(c.valid, parsed != nullptr) << '"' << c.text << '"';
    if (parsed) {
      EXPECT_EQ(c.numbers, parsed->numbers());
    }
  }
}

TEST(Version, IsLowerThan) {
  const std::unique_ptr<Version> installed = Version::ParseVersion("1.2.3.4");
  ASSERT_TRUE(installed);
  struct {
    const char* announced;
    bool newer;
  } cases[] = {
      {"1.2.3.10", true},   // numeric, not textual
      {"1.3.0.0", true},
      {"2.0.0.0", true},
      {"1.2.3.5", true},
      {"1.2.3.4", false},
      {" 1.2.3.4 ", false},
      {"1.2.2.99", false},
      {"0.9.9.9", false},
      {"1.2.4", false},     // not a valid version
      {"1.2.4.0.0", false},
      {"garbage", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.newer, installed->IsLowerThan(c.announced)) << c.announced;
  }
}

TEST(Version, CompareIsAnOrder) {
  // The list must stay in ascending order without duplicates, because the expected results below
  // come from the positions alone.
  const char* ordered[] = {"0.0.0.0", "0.0.0.1", "0.0.1.0", "0.1.0.0", "1.0.0.0",
                           "1.2.3.4", "1.2.3.10", "1.2.10.0", "65535.65535.65535.65535"};
  const size_t n = sizeof(ordered) / sizeof(ordered[0]);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const Version a(ordered[i]);
      const Version b(ordered[j]);
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(expected, a.Compare(b)) << ordered[i] << " vs " << ordered[j];
    }
  }
}

TEST(CompareVersionNumbers, TrailingZerosCountAsMissing) {
  // The shorter list counts as padded with zeros: {1, 2} equals {1, 2, 0, 0} but is below {1, 2,
  // 0, 1}. The rule of four numbers does not apply to raw lists.
  struct {
    Numbers first;
    Numbers second;
    int result;
  } cases[] = {
      {{1, 2}, {1, 2, 0, 0}, 0},
      {{1, 2}, {1, 2, 0, 1}, -1},
      {{1, 2, 0, 1}, {1, 2}, 1},
      {{}, {}, 0},
      {{}, {0}, 0},
      {{}, {1}, -1},
      {{2}, {1, 9, 9}, 1},
      {{1, 0, 0, 0}, {1}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, CompareVersionNumbers(c.first, c.second));
  }
}

TEST(ParseDottedNumbers, AppendsAndStopsAtTheFirstBadPiece) {
  Numbers numbers = {9};
  EXPECT_TRUE(ParseDottedNumbers("1.2", &numbers));
  EXPECT_EQ((Numbers{9, 1, 2}), numbers);
  Numbers partial;
  // The pieces before the bad one stay in the list, so a caller that wants all or nothing has to
  // clear it after a failure.
  EXPECT_FALSE(ParseDottedNumbers("1.x.2", &partial));
  EXPECT_EQ((Numbers{1}), partial);
}

TEST(VersionDeathTest, CompareOnAnInvalidVersionEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Version valid("1.2.3.4");
  const Version invalid("1.2.3");
  // The two dots after IsValid match its parentheses. The two patterns differ in the failed
  // condition, which tells whether the object or the argument was invalid.
  EXPECT_DEATH(invalid.Compare(valid), "version\\.cpp.+: Check failed: IsValid..\n");
  EXPECT_DEATH(valid.Compare(invalid),
               "version\\.cpp.+: Check failed: other\\.IsValid..\n");
}

}  // namespace
}  // namespace base
