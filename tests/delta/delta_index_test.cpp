#include "delta/delta_index.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two different digests, so that a reader which swaps the base's and the result's would be
// noticed.
const std::string kDigestA(64, 'a');
const std::string kDigestB = std::string(63, '0') + "f";

std::string Index(const std::string& body) { return "qbupdate-delta-v1\nbase\t1.1.0.0\n" + body; }

// Tabs alone separate the fields, so a path may hold spaces and UTF-8 bytes. A removed path may
// end in a slash and keeps it, while a patched path ending in one is refused in the next test.
TEST(DeltaIndex, ReadsRemovalsAndPatchesInTheirOrder) {
  delta::DeltaIndex index;
  std::string error;
  ASSERT_TRUE(delta::ParseDeltaIndex(
      Index("remove\tdocs/old.txt\nremove\tplugins/old/\n"
            "patch\t10\t" + kDigestA + "\t12\t" + kDigestB + "\tcore.dll\n"
            "patch\t0\t" + kDigestB + "\t1\t" + kDigestA + "\tnames/with space and \xc3\xa9\n"),
      &index, &error))
      << error;
  EXPECT_EQ(index.base_version, "1.1.0.0");
  EXPECT_EQ(index.removed, (std::vector<std::string>{"docs/old.txt", "plugins/old/"}));
  ASSERT_EQ(index.patches.size(), 2u);
  EXPECT_EQ(index.patches[0].path, "core.dll");
  EXPECT_EQ(index.patches[0].base_size, 10u);
  EXPECT_EQ(index.patches[0].base_sha256, kDigestA);
  EXPECT_EQ(index.patches[0].result_size, 12u);
  EXPECT_EQ(index.patches[0].result_sha256, kDigestB);
  EXPECT_EQ(index.patches[1].path, "names/with space and \xc3\xa9");
  // The name is built from the number alone, so spaces or other bytes in the path have no part in
  // it.
  EXPECT_EQ(delta::PatchEntryName(1), ".qbdelta/1.zst");
}

TEST(DeltaIndex, RefusesWhatIsNotWellFormed) {
  // Holds the first five fields and the tab after them, so a row adds only the path. A tab inside
  // that path is reported as a bad path, not as a seventh field.
  const std::string patch = "patch\t10\t" + kDigestA + "\t12\t" + kDigestB + "\t";
  // The size limit is 64 MiB: 67108865 is one byte over it. The long row of nines does not fit 64
  // bits and must be refused, not wrapped to a small number.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "index does not end with a line end"},
      {"qbupdate-delta-v2\nbase\t1.1.0.0\n", "line 1: not a delta index"},
      {"qbupdate-delta-v1\n", "no base version"},
      {"qbupdate-delta-v1\nremove\ta\nbase\t1.1.0.0\n", "line 3: the base must come first"},
      {Index("base\t1.1.0.0\n"), "line 3: a second base"},
      {"qbupdate-delta-v1\nbase\t1.1\n", "line 2: bad base version"},
      {Index("remove\ta"), "index does not end with a line end"},
      {Index("remove\t\n"), "line 3: bad path"},
      {Index("remove\ta\rb\n"), "line 3: bad path"},
      {Index("rename\ta\n"), "line 3: unknown line"},
      {Index("patch\t1\t" + kDigestA + "\t1\tx\n"), "line 3: a patch line has six fields"},
      {Index("patch\t01\t" + kDigestA + "\t1\t" + kDigestA + "\tx\n"), "line 3: bad or too large size"},
      {Index("patch\t+1\t" + kDigestA + "\t1\t" + kDigestA + "\tx\n"), "line 3: bad or too large size"},
      {Index("patch\t67108865\t" + kDigestA + "\t1\t" + kDigestA + "\tx\n"),
       "line 3: bad or too large size"},
      {Index("patch\t99999999999999999999999\t" + kDigestA + "\t1\t" + kDigestA + "\tx\n"),
       "line 3: bad or too large size"},
      {Index("patch\t1\t" + std::string(64, 'A') + "\t1\t" + kDigestA + "\tx\n"), "line 3: bad digest"},
      {Index("patch\t1\t" + kDigestA + "\t1\t" + kDigestA.substr(1) + "\tx\n"), "line 3: bad digest"},
      {Index(patch + "folder/\n"), "line 3: bad path"},
      {Index(patch + "\n"), "line 3: bad path"},
      {Index(patch + "a\tb\n"), "line 3: bad path"},
  };
  for (const auto& c : cases) {
    delta::DeltaIndex index;
    std::string error;
    EXPECT_FALSE(delta::ParseDeltaIndex(c.text, &index, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  delta::DeltaIndex index;
  std::string error;
  // The two leading lines take 31 bytes, so the text is 31 over the limit. Its empty third line is
  // malformed as well; the message shows that the size is judged first.
  EXPECT_FALSE(delta::ParseDeltaIndex(Index(std::string(delta::kLargestIndex, '\n')), &index,
                                      &error));
  EXPECT_EQ(error, "index too large");
}

}  // namespace
