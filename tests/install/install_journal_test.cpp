/*
 * Checks the text form of an install journal in both directions. One sample is formatted and
 * parsed back for the round trip, and its text is then cut at each length to show that a partial
 * journal is refused. The refusal test instead builds its text by hand, putting one bad record or
 * a bad pair of folders into an otherwise valid journal.
 */
#include "install/install_journal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Parents stand before their children in new_directories and after them in removed_directories,
// since a directory can be removed only once it is empty. The non-ASCII letter and the space check
// that such paths survive the text form.
InstallJournal Sample() {
  InstallJournal j;
  j.staging = L"stage-3f9a";
  j.backup = L"backup-77c1";
  j.new_directories = {L"plugins", L"plugins\\gr\u00fcn"};
  j.moves = {{L"quorbin.exe", true}, {L"plugins\\gr\u00fcn\\a b.dll", false}, {L"readme.txt", true}};
  j.removed_files = {L"old\\x.dll", L"old.txt"};
  j.removed_directories = {L"old\\sub", L"old"};
  return j;
}

TEST(InstallJournal, RoundTripsEveryRecordInOrder) {
  const InstallJournal j = Sample();
  InstallJournal back;
  ASSERT_TRUE(ParseInstallJournal(FormatInstallJournal(j), &back));
  EXPECT_EQ(back.staging, j.staging);
  EXPECT_EQ(back.backup, j.backup);
  EXPECT_EQ(back.new_directories, j.new_directories);
  EXPECT_EQ(back.removed_files, j.removed_files);
  EXPECT_EQ(back.removed_directories, j.removed_directories);
  ASSERT_EQ(back.moves.size(), j.moves.size());
  for (size_t i = 0; i < j.moves.size(); ++i) {
    EXPECT_EQ(back.moves[i].path, j.moves[i].path) << i;
    EXPECT_EQ(back.moves[i].replaces, j.moves[i].replaces) << i;
  }
}

// A journal cut anywhere (a torn write) is never taken for a whole one.
TEST(InstallJournal, EveryCutCopyIsRefused) {
  const std::string text = FormatInstallJournal(Sample());
  InstallJournal out;
  // The bound leaves out the full text, which does parse; the longest cut lacks just the last
  // character.
  for (size_t length = 0; length < text.size(); ++length)
    EXPECT_FALSE(ParseInstallJournal(text.substr(0, length), &out)) << length;
}

TEST(InstallJournal, RecordsThatCouldPointOutsideAreRefused) {
  // With nothing but "end\n" added this head parses, as the last check shows, so a refusal in the
  // first loop comes from the record in between.
  const std::string head = "qbupdate install journal 1\nstaging\ts\nbackup\tb\n";
  const char* bad[] = {
      "add\t..\\quorbin.exe\n",  "add\tsub\\..\\..\\x\n", "add\t\\windows\\x.dll\n",
      "add\tC:\\x.dll\n",         "add\tx.dll:stream\n",   "add\ta/../../x\n",
      "dir\t\n",                  "add\ta\\\\b\n",          "add\ta\\\n",
      "replace\t.\\x\n",          "move\tx\n",             "add x\n",
      "remove\t..\\x\n",       "rmdir\tC:\\windows\n", "remove\t\n",
      "staging\tother\n",  // a second staging folder
  };
  for (const char* record : bad) {
    InstallJournal out;
    EXPECT_FALSE(ParseInstallJournal(head + record + "end\n", &out)) << record;
  }
  // Both folders must be given, be single names and differ from each other.
  const char* bad_folders[] = {"staging\t..\nbackup\tb\n", "staging\ta\\b\nbackup\tb\n",
                               "staging\ts\nbackup\ts\n", "backup\tb\n", "staging\ts\n"};
  for (const char* folders : bad_folders) {
    InstallJournal out;
    EXPECT_FALSE(
        ParseInstallJournal(std::string("qbupdate install journal 1\n") + folders + "end\n", &out))
        << folders;
  }
  InstallJournal out;
  EXPECT_FALSE(ParseInstallJournal(head + "end\nadd\tx\n", &out));  // records after the end
  EXPECT_FALSE(ParseInstallJournal("qbupdate install journal 2\nstaging\ts\nbackup\tb\nend\n", &out));
  EXPECT_TRUE(ParseInstallJournal(head + "end\n", &out));
}

}  // namespace
