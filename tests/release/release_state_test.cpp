/*
 * Checks the text record of the last release seen per channel and the decisions taken from it.
 * Records are formatted to lines and parsed back, merged so that the newest issue time stays, and
 * then asked whether a manifest is older than the record or the record itself has gone stale.
 * Times are plain seconds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release/release_state.h"

namespace {

using release::ChannelRecord;

TEST(ReleaseState, WrittenAndReadBack) {
  std::vector<ChannelRecord> records = {{"home", 1799000000, 1801592000, "1.2.0.7"},
                                        {"beta", 1799000100, 0, "1.3.0.0"}};
  const std::string text = release::FormatReleaseState(records);
  EXPECT_EQ(text,
            "qbupdate-release-state-v1\n"
            "home 1799000000 1801592000 1.2.0.7\n"
            "beta 1799000100 0 1.3.0.0\n");
  std::vector<ChannelRecord> read;
  ASSERT_TRUE(release::ParseReleaseState(text, &read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].channel, "beta");
  EXPECT_EQ(read[1].issued, 1799000100);
  EXPECT_EQ(read[1].expires, 0);
  EXPECT_EQ(read[1].version, "1.3.0.0");
}

// One bad line refuses the whole text. The list starts with one entry, which shows that a refused
// parse adds nothing to it, even when a good home record came before the repeated one.
TEST(ReleaseState, OnlyWholeRecordsAreRead) {
  const std::string head = "qbupdate-release-state-v1\n";
  for (const std::string& text :
       {std::string(""), std::string("home 1 2 1.0.0.0\n"), head + "home 1 2 1.0.0.0",
        head + "home 1 2\n", head + "home -1 2 1.0.0.0\n", head + "home 1 2 1.0.0.0 x\n",
        head + "home 1 2 1.0.0.0\nhome 3 4 1.0.0.0\n", head + "home  1 2 1.0.0.0\n"}) {
    std::vector<ChannelRecord> read = {{"keep", 1, 1, "1.0.0.0"}};
    EXPECT_FALSE(release::ParseReleaseState(text, &read)) << text;
    EXPECT_EQ(read.size(), 1u);
  }
}

// An equal issue time replaces the record: home issued at 100 first expires at 200 and ends with
// 250, while the one issued at 90 is dropped despite its later expiry.
TEST(ReleaseState, TheNewestIssuedIsKeptPerChannel) {
  std::vector<ChannelRecord> records;
  release::KeepNewest(&records, {"home", 100, 200, "1.0.0.0"});
  release::KeepNewest(&records, {"beta", 50, 60, "2.0.0.0"});
  release::KeepNewest(&records, {"home", 90, 300, "0.9.0.0"});  // older: not kept
  release::KeepNewest(&records, {"home", 100, 250, "1.0.0.0"});  // as new: kept
  ASSERT_EQ(records.size(), 2u);
  const ChannelRecord* home = release::FindChannel(records, "home");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->expires, 250);
  EXPECT_EQ(release::FindChannel(records, "other"), nullptr);

  // Only an issue time before the recorded one is a replay, so the same manifest can be read
  // again. A channel without a record has nothing to compare with.
  EXPECT_TRUE(release::IsReplay(home, 99));
  EXPECT_FALSE(release::IsReplay(home, 100));
  EXPECT_FALSE(release::IsReplay(nullptr, 0));
}

// The last second still counts as fresh: an expiry of 200 is stale from 201. With expiry 0 the
// limit is the issue time plus 30 * 86400 = 2592000 seconds, here 2592100.
TEST(ReleaseState, StaleAfterTheExpiryOrThirtyDaysWithoutOne) {
  EXPECT_FALSE(release::IsStale({"home", 100, 200, "1.0.0.0"}, 200));
  EXPECT_TRUE(release::IsStale({"home", 100, 200, "1.0.0.0"}, 201));
  EXPECT_FALSE(release::IsStale({"home", 100, 0, "1.0.0.0"}, 100 + 30 * 86400));
  EXPECT_TRUE(release::IsStale({"home", 100, 0, "1.0.0.0"}, 101 + 30 * 86400));
}

}  // namespace
