#include <gtest/gtest.h>

#include <string>

#include "extract_sandbox.h"
#include "package/extract.h"
#include "platform/fs.h"
#include "tests/support/scratch_dir.h"

namespace {

using testzip::Archive;
using testzip::Directory;
using testzip::File;
using testzip::Tree;
using ExtractTest = testzip::ExtractSandbox;

TEST_F(ExtractTest, TreeWithAndWithoutDirectoryEntries) {
  Archive a;
  // bin/ and empty/ have entries of their own, while deep/, deep/er/ and deep/er/still/ occur just
  // as parts of a file's name and must be made on the way.
  a.entries = {Directory("bin/"), File("bin/app.dll", "dll"), File("deep/er/still/file.txt", "deep"),
               File("top.txt", "top"), Directory("empty/")};
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(testutil::ListTree(target_),
            (Tree{"bin/", "bin/app.dll", "deep/", "deep/er/", "deep/er/still/",
                  "deep/er/still/file.txt", "empty/", "top.txt"}));
  EXPECT_EQ(Content("deep/er/still/file.txt"), "deep");
  // Run has already deleted package.zip, and Outside() leaves out names starting with target/, so
  // an untouched sandbox gives an empty list.
  EXPECT_EQ(Outside(), Tree{});
}

TEST_F(ExtractTest, NamesThatCouldClimbOutAreSkipped) {
  Archive a;
  // sub/../x.dll would resolve to a place inside the target and a..b.txt climbs nowhere, yet both
  // must be refused. ok.txt stands in the middle to show that extraction goes on after a refused
  // name.
  a.entries = {File("../escape.txt", "bad"),   File("sub/../../escape2.txt", "bad"),
               File("sub/../x.dll", "bad"),    File("a..b.txt", "harmless but refused"),
               File("..\\escape3.txt", "bad"), File("ok.txt", "ok"),
               File("/rooted.txt", "rooted"),  File("\\rooted2.txt", "rooted2"),
               File("C:\\qbpk-drive-test.txt", "drive"), File("C:qbpk-drive-rel.txt", "drive")};
  ASSERT_TRUE(Run(a));
  // Rooted names are refused too, although their doubled separator would
  // keep them inside: a name is a path below the target, or nothing.
  EXPECT_EQ(testutil::ListTree(target_), Tree{"ok.txt"});
  EXPECT_EQ(Content("ok.txt"), "ok");
  EXPECT_EQ(Outside(), Tree{});
#ifdef _WIN32
  // Windows refuses a drive prefix in the middle of a path; Wine takes the
  // colon as part of a name. Either way nothing reaches the drive's root.
  EXPECT_FALSE(platform::PathExists(L"C:\\qbpk-drive-test.txt"));
  EXPECT_FALSE(platform::PathExists(L"C:\\qbpk-drive-rel.txt"));
#endif
}

TEST_F(ExtractTest, ExistingReadOnlyFileIsReplacedAndNotLeftReadOnly) {
  ASSERT_TRUE(platform::MakeDirectory(target_));
  ASSERT_TRUE(testutil::WriteFile(Target("old.txt"), "old content"));
  ASSERT_TRUE(platform::SetReadOnly(Target("old.txt"), true));
  Archive a;
  // The second entry has a zero high half: the reader makes it read-only.
  a.entries = {File("old.txt", "new content"), File("dos.txt", "dos", 0x20)};
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(Content("old.txt"), "new content");
  for (const char* name : {"old.txt", "dos.txt"}) {
    bool read_only = true;
    ASSERT_TRUE(platform::IsReadOnly(Target(name), &read_only));
    EXPECT_FALSE(read_only) << name;
  }
}

TEST_F(ExtractTest, DuplicateNamesLeaveTheLaterOne) {
  Archive a;
  a.entries = {File("twice.txt", "first"), File("twice.txt", "second")};
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(Content("twice.txt"), "second");
}

TEST_F(ExtractTest, DuplicateNamesInAFolderMadeByTheExtraction) {
  // The first copy is read-only (high half zero), so the second cannot
  // simply be created over it.
  Archive a;
  a.entries = {File("new/twice.txt", "first", 0x20), File("new/twice.txt", "second"),
               Directory("new/taken/"), File("new/taken", "not over a folder"),
               File("new/other.txt", "other")};
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(Content("new/twice.txt"), "second");
  EXPECT_EQ(Content("new/other.txt"), "other");
  EXPECT_TRUE(platform::IsDirectory(Target("new/taken")));
  ASSERT_EQ(reports_.size(), 5u);
  // Reports follow archive order, so index 3 is the file new/taken, whose name the folder already
  // holds.
  EXPECT_EQ(reports_[3].outcome, package::EntryOutcome::Failed);
  bool read_only = true;
  ASSERT_TRUE(platform::IsReadOnly(Target("new/twice.txt"), &read_only));
  EXPECT_FALSE(read_only);
}

TEST_F(ExtractTest, ContradictingEntryLeavesTheExistingFileAlone) {
  ASSERT_TRUE(platform::MakeDirectory(target_));
  ASSERT_TRUE(testutil::WriteFile(Target("keep.txt"), "keep me"));
  Archive a;
  a.entries = {File("keep.txt", "damaged"), File("next.txt", "next")};
  // Overrides a checksum of the first entry alone; next.txt shows that the run continues after it.
  a.entries[0].local_crc = 42;
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(Content("keep.txt"), "keep me");
  EXPECT_EQ(Content("next.txt"), "next");
}

TEST_F(ExtractTest, FileHeldOpenWithoutDeleteSharingKeepsItsContent) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX has no sharing modes";
#else
  ASSERT_TRUE(platform::MakeDirectory(target_));
  ASSERT_TRUE(testutil::WriteFile(Target("running.exe"), "old program"));
  Archive a;
  a.entries = {File("running.exe", "new program"), File("other.dll", "other")};
  {
    // The lock shares reading only, so while it lives running.exe can be neither deleted nor
    // opened for writing. Run must still return true and unpack other.dll.
    testutil::FileLock lock(Target("running.exe"));
    ASSERT_TRUE(lock.locked());
    ASSERT_TRUE(Run(a));
  }
  EXPECT_EQ(Content("running.exe"), "old program");
  EXPECT_EQ(Content("other.dll"), "other");
#endif
}

TEST_F(ExtractTest, ArchivesThatDoNotOpenOrHoldNothing) {
  Archive empty;
  EXPECT_FALSE(Run(empty));  // a bare end record at position 0 does not open
  // This check has to come before the stubbed archive below, which creates target_.
  EXPECT_FALSE(platform::PathExists(target_));
  empty.stub = "stub before the end record";
  EXPECT_TRUE(Run(empty));
  EXPECT_TRUE(platform::IsDirectory(target_));
  EXPECT_TRUE(testutil::ListTree(target_).empty());
  std::wstring garbage = sandbox_.Join(L"garbage.zip");
  ASSERT_TRUE(testutil::WriteFile(garbage, std::string(3000, 'g')));
  EXPECT_FALSE(package::ExtractZipToDirectory(garbage.c_str(), target_.c_str()));
  EXPECT_FALSE(package::ExtractZipToDirectory(L"", target_.c_str()));
  EXPECT_FALSE(package::ExtractZipToDirectory(garbage.c_str(), L""));
  EXPECT_FALSE(package::ExtractZipToDirectory(nullptr, target_.c_str()));
}

TEST_F(ExtractTest, TargetWithTrailingSeparatorAndMissingParents) {
  Archive a;
  a.entries = {File("f.txt", "f")};
  // Neither one nor two exists yet. Target() adds a separator of its own, so the content is read
  // back through a doubled one.
  target_ = sandbox_.Join(L"one") + platform::PathSeparator() + L"two" + platform::PathSeparator();
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(Content("f.txt"), "f");
}

TEST_F(ExtractTest, DestinationsPastMaxPathAreWritten) {
  // Folders and a file whose paths run from below 260 characters to past
  // it: on Windows these need the long form of the path.
  const std::string folder(110, 'd');
  const std::string deep = folder + "/" + folder + "/";
  const std::string file = deep + std::string(30, 'f') + ".txt";
  ASSERT_GT(target_.size() + file.size(), 260u);
  Archive a;
  a.entries = {File(folder + "/", ""), File(deep, ""), File(file, "far down")};
  a.entries[0].external = a.entries[1].external = 0x41ED0010;  // directories
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(Content(file), "far down");
  EXPECT_EQ(testutil::ListTree(target_), (Tree{folder + "/", deep, file}));
}

}  // namespace
