// The run's result record: the text the updater writes is what the
// application's reader reads back, and anything else reads as no record.
#include "qbupdate/update_result.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using qbupdate::UpdateOutcome;

// The loop follows kLastUpdateOutcome, so an outcome added by raising that constant is covered
// without a change here.
TEST(UpdateResult, EveryOutcomeRoundTrips) {
  std::set<std::string> names;
  for (int code = 0; code <= qbupdate::kLastUpdateOutcome; ++code) {
    qbupdate::UpdateResult written;
    written.outcome = static_cast<UpdateOutcome>(code);
    written.version_before = "1.0.0.0";
    // Code 1 is the installed outcome, the one where the version moves on; the other codes keep
    // the same version on both sides.
    written.version_after = code == 1 ? "1.1.0.0" : "1.0.0.0";
    written.time = 1767500000;
    qbupdate::UpdateResult read;
    ASSERT_TRUE(qbupdate::ParseUpdateResult(qbupdate::FormatUpdateResult(written), &read)) << code;
    EXPECT_EQ(read.outcome, written.outcome);
    EXPECT_EQ(read.version_before, written.version_before);
    EXPECT_EQ(read.version_after, written.version_after);
    EXPECT_EQ(read.time, written.time);
    names.insert(qbupdate::UpdateOutcomeName(written.outcome));
  }
  // Codes start at 0, so there is one more name than the last code. Two outcomes sharing a name
  // would merge in the set and leave it short.
  EXPECT_EQ(names.size(), static_cast<size_t>(qbupdate::kLastUpdateOutcome) + 1);
}

TEST(UpdateResult, AnythingButAWholeRecordIsNone) {
  qbupdate::UpdateResult r;
  r.outcome = UpdateOutcome::kInstalled;
  r.version_before = "1.0.0.0";
  r.version_after = "1.1.0.0";
  r.time = 5;
  const std::string good = qbupdate::FormatUpdateResult(r);
  // Each call edits a fresh copy of the good record. If the searched text is not there, find gives
  // npos and replace throws, so a changed format fails the test instead of passing an unedited
  // record.
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Each row spoils one thing. The cut at a line end leaves only whole lines but loses the time,
  // and the padding alone fills the size limit, so the record's own length goes over it.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 3)},
      {"cut at a line end", good.substr(0, good.find("time="))},
      {"no section", good.substr(good.find('\n') + 1)},
      {"unknown code", replaced("code=1", "code=99")},
      {"name disagrees", replaced("outcome=installed", "outcome=up-to-date")},
      {"bad version", replaced("after=1.1.0.0", "after=1.1.0.0 ")},
      {"a key twice", good + "time=6\r\n"},
      {"unknown key", good + "extra=1\r\n"},
      {"bad time", replaced("time=5", "time=-5")},
      {"too large", good + std::string(qbupdate::kLargestUpdateResult, ' ')},
  };
  for (const auto& c : cases) {
    qbupdate::UpdateResult out;
    EXPECT_FALSE(qbupdate::ParseUpdateResult(c.text, &out)) << c.name;
    // A refusal must not leave a half-read outcome behind, even where the fault comes after a
    // complete record, as with the extra key.
    EXPECT_EQ(out.outcome, UpdateOutcome::kNone) << c.name;
  }
}

}  // namespace
