// Entries the extraction refuses: names that are not plain files below the
// target, the application's reserved folders, and paths through links.
#include <gtest/gtest.h>

#include <string>

#include "extract_sandbox.h"
#include "package/extract.h"
#include "platform/fs.h"
#include "tests/support/scratch_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using package::EntryNameFault;
using package::EntryOutcome;
using testzip::Archive;
using testzip::Directory;
using testzip::File;
using testzip::Tree;
using ExtractRefusalTest = testzip::ExtractSandbox;

struct Refused {
  const char* name;
  EntryNameFault fault;
};

// Device names are caught in any letter case, in any part of the path and with an extension. Some
// names break two rules and fix which one is reported: "PRN." counts as a trailing dot and not as
// a device, and "C:qb-drive-relative.txt" as a drive prefix and not as a colon.
const Refused kRefusedNames[] = {
    {"CON", EntryNameFault::DeviceName},
    {"con.txt", EntryNameFault::DeviceName},
    {"bin/NUL", EntryNameFault::DeviceName},
    {"deep/aux.dll/inner.txt", EntryNameFault::DeviceName},
    {"COM1", EntryNameFault::DeviceName},
    {"lpt9.log", EntryNameFault::DeviceName},
    {"PRN.", EntryNameFault::TrailingDotOrSpace},
    {"notes.txt:hidden", EntryNameFault::Colon},
    {"bin/x.dll::$DATA", EntryNameFault::Colon},
    {"C:qb-drive-relative.txt", EntryNameFault::DrivePrefix},
    {"trailing-dot.", EntryNameFault::TrailingDotOrSpace},
    {"trailing-space ", EntryNameFault::TrailingDotOrSpace},
    {"folder./inner.txt", EntryNameFault::TrailingDotOrSpace},
    {"folder /inner.txt", EntryNameFault::TrailingDotOrSpace},
    {"/rooted.txt", EntryNameFault::Absolute},
};

// The table's names go in first, so report i belongs to kRefusedNames[i]. The folder "COM2/"
// follows them and the one good file comes last, which shows that the run carries on after
// refusals.
TEST_F(ExtractRefusalTest, NamesThatAreNotFilesCreateNothingAnywhere) {
  Archive a;
  for (const Refused& r : kRefusedNames) a.entries.push_back(File(r.name, "refused"));
  a.entries.push_back(Directory("COM2/"));
  a.entries.push_back(File("ok.txt", "ok"));
  // The run succeeds although nearly all entries are refused: a refusal shows in the entry's
  // report and not in the result.
  ASSERT_TRUE(Run(a));
  // Not even the folders of a refused entry are made.
  EXPECT_EQ(testutil::ListTree(target_), Tree{"ok.txt"});
  // Run deletes the package file when it is done, so anything listed beside the target would have
  // come from an entry.
  EXPECT_EQ(Outside(), Tree{});
  ASSERT_EQ(reports_.size(), a.entries.size());
  for (size_t i = 0; i < std::size(kRefusedNames); ++i) {
    EXPECT_EQ(reports_[i].name, kRefusedNames[i].name);
    EXPECT_EQ(reports_[i].outcome, EntryOutcome::RefusedName) << kRefusedNames[i].name;
    EXPECT_EQ(reports_[i].name_fault, kRefusedNames[i].fault) << kRefusedNames[i].name;
  }
  // The index just past the table is "COM2/": a folder entry is held to the same rule, and its
  // closing slash does not hide the device name.
  EXPECT_EQ(reports_[std::size(kRefusedNames)].name_fault, EntryNameFault::DeviceName);
  EXPECT_EQ(reports_.back().outcome, EntryOutcome::Written);
}

// The first five entries fall into reserved folders, whether by plain name, in other letter case
// or through the short alias USERDA~1. The last two do not: "User Data" is reserved at the top of
// the target but not below "plugins".
Archive ReservedFolderArchive() {
  Archive a;
  a.entries = {Directory("User Data/"), File("User Data/Log/update.log", "forged log"),
               File("user data/config/config.ini", "[update]\r\nlctime=0\r\n"),
               File(".update/journal", "forged journal"), File("USERDA~1/x.txt", "alias"),
               File("plugins/User Data/readme.txt", "deeper is fine"),
               File("quorbin.exe", "new program")};
  return a;
}

TEST_F(ExtractRefusalTest, ReservedFoldersAreRefusedOnlyForTheApplicationDirectory) {
  ASSERT_TRUE(platform::MakeDirectory(target_));
  ASSERT_TRUE(platform::MakeDirectory(Target("User Data")));
  ASSERT_TRUE(platform::MakeDirectory(Target("User Data/Log")));
  // With a log already in place, the test can tell a refused entry from one that overwrote the
  // user's file.
  ASSERT_TRUE(testutil::WriteFile(Target("User Data/Log/update.log"), "the user's log"));
  package::ExtractOptions application;
  application.names.refuse_reserved_folders = true;
  ASSERT_TRUE(Run(ReservedFolderArchive(), application));
  // Neither ".update/" nor "User Data/config/" is listed, so the refused entries left no folders
  // behind.
  EXPECT_EQ(testutil::ListTree(target_),
            (Tree{"User Data/", "User Data/Log/", "User Data/Log/update.log", "plugins/",
                  "plugins/User Data/", "plugins/User Data/readme.txt", "quorbin.exe"}));
  EXPECT_EQ(Content("User Data/Log/update.log"), "the user's log");
  ASSERT_EQ(reports_.size(), 7u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(reports_[i].outcome, EntryOutcome::RefusedName) << reports_[i].name;
    EXPECT_EQ(reports_[i].name_fault, EntryNameFault::ReservedFolder) << reports_[i].name;
  }

  // Anywhere else (qbtool unzip into a folder of one's own) they are files.
  ASSERT_TRUE(Run(ReservedFolderArchive()));
  // This run goes into the same target, so the log that survived the first run is now replaced.
  // The option alone makes the difference.
  EXPECT_EQ(Content("User Data/Log/update.log"), "forged log");
  EXPECT_EQ(Content(".update/journal"), "forged journal");
}

#ifndef _WIN32
// Windows links are made by the Wine test of qbtool unzip (tests/integration):
// under Wine a link is a symbolic link of the host, made from outside.
class ExtractLinkTest : public testzip::ExtractSandbox {
 protected:
  // The target must exist before the run, because the tests plant their links inside it. The file
  // outside is what a write through a link would change.
  void SetUp() override {
    ASSERT_TRUE(platform::MakeDirectory(target_));
    outside_ = sandbox_.Join(L"outside");
    ASSERT_TRUE(platform::MakeDirectory(outside_));
    ASSERT_TRUE(testutil::WriteFile(outside_ + L"/victim.dll", "victim"));
  }
  // The link is made at a path relative to the target and points to the first argument. A failed
  // assertion here ends this helper but not the test that called it.
  void Link(const std::wstring& to, const std::string& at) {
    ASSERT_EQ(symlink(platform::WideToUtf8(to).c_str(), platform::WideToUtf8(Target(at)).c_str()),
              0);
  }
  std::wstring outside_;
};

// Links stand in three places: as the first folder of a path, as a folder further down, and at the
// name of the file itself.
TEST_F(ExtractLinkTest, PathsThroughLinksAreRefusedAndWriteNothingOutside) {
  Link(outside_, "plugins");
  ASSERT_TRUE(platform::MakeDirectory(Target("lib")));
  Link(outside_, "lib/deeper");
  Link(outside_ + L"/victim.dll", "app.dll");
  Archive a;
  a.entries = {File("plugins/victim.dll", "planted"), File("plugins/new/x.dll", "planted"),
               Directory("plugins/made/"), File("lib/deeper/victim.dll", "planted"),
               File("app.dll", "planted"), File("lib/ok.dll", "ok")};
  ASSERT_TRUE(Run(a));
  std::string victim;
  ASSERT_TRUE(testutil::ReadFile(outside_ + L"/victim.dll", &victim));
  EXPECT_EQ(victim, "victim");
  // The file's content alone would not show a new folder. The listing also rules out "new/" and
  // "made/", which two of the entries would have created behind the link.
  EXPECT_EQ(testutil::ListTree(outside_), Tree{"victim.dll"});
  ASSERT_EQ(reports_.size(), a.entries.size());
  // The last entry is left out of the loop because it must be written: "lib" is a real folder, and
  // the link beside the file in it does not matter.
  for (size_t i = 0; i + 1 < reports_.size(); ++i)
    EXPECT_EQ(reports_[i].outcome, EntryOutcome::RefusedLink) << reports_[i].name;
  EXPECT_EQ(reports_.back().outcome, EntryOutcome::Written);
  EXPECT_EQ(Content("lib/ok.dll"), "ok");
}

TEST_F(ExtractLinkTest, ALinkAboveTheTargetIsTheTargetsOwnBusiness) {
  // The caller names the target; only what lies below it is checked.
  std::wstring via = sandbox_.Join(L"via");
  ASSERT_EQ(symlink(platform::WideToUtf8(target_).c_str(), platform::WideToUtf8(via).c_str()), 0);
  // The new target does not exist yet, so the run has to create it through the link. Content reads
  // by way of target_ too and therefore looks in the same place.
  target_ = via + L"/sub";
  Archive a;
  a.entries = {File("bin/app.dll", "dll")};
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(Content("bin/app.dll"), "dll");
  EXPECT_EQ(reports_.at(0).outcome, EntryOutcome::Written);
}
#endif

}  // namespace
