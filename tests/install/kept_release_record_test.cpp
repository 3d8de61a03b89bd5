/*
 * Turns a sample record into text and back, then damages the text by cutting it short or editing
 * one field, and expects the parser to refuse each damaged copy.
 */
#include "install/kept_release_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

KeptReleaseRecord Sample() {
  KeptReleaseRecord r;
  r.version = "1.2.0.0";
  r.previous_version = "1.0.0.0";
  r.starts = 2;
  r.journal.staging = L"previous.staging";
  r.journal.backup = L"previous.backup";
  r.journal.new_directories = {L"lib"};
  r.journal.moves = {{L"quorbin.exe", true}, {L"lib\\b.dll", false}};
  return r;
}

TEST(KeptReleaseRecord, RoundTrips) {
  KeptReleaseRecord back;
  ASSERT_TRUE(ParseKeptRelease(FormatKeptRelease(Sample()), &back));
  EXPECT_EQ(back.version, "1.2.0.0");
  EXPECT_EQ(back.previous_version, "1.0.0.0");
  EXPECT_EQ(back.starts, 2u);
  EXPECT_EQ(back.journal.staging, L"previous.staging");
  EXPECT_EQ(FormatInstallJournal(back.journal), FormatInstallJournal(Sample().journal));
}

TEST(KeptReleaseRecord, EveryCutCopyIsRefused) {
  const std::string text = FormatKeptRelease(Sample());
  KeptReleaseRecord out;
  // The loop stops one short of the full length, so even a copy that lacks just its last character
  // must fail. Length 0 stands for an empty file.
  for (size_t length = 0; length < text.size(); ++length)
    EXPECT_FALSE(ParseKeptRelease(text.substr(0, length), &out)) << length;
}

TEST(KeptReleaseRecord, FieldsOutOfShapeAreRefused) {
  const std::string text = FormatKeptRelease(Sample());
  // The text to change must occur in the record: otherwise find gives npos and replace throws, so
  // a case that no longer fits the format cannot pass unnoticed.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  KeptReleaseRecord out;
  // 1234567890 would fit in 32 bits, so its refusal needs a limit tighter than overflow.
  for (const std::string& bad :
       {with("kept release 1", "kept release 2"), with("version\t1.2.0.0", "version\t"),
        with("previous\t1.0.0.0", "previous\t1.0;0"), with("starts\t2", "starts\t-2"),
        with("starts\t2", "starts\t1234567890"), with("starts\t2", "begun\t2"),
        with("lib\\b.dll", "..\\b.dll"), text + "add\tx\n"})
    EXPECT_FALSE(ParseKeptRelease(bad, &out)) << bad;
}

}  // namespace
