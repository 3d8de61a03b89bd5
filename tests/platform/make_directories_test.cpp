// Making directory chains through the platform layer, both ways it offers:
// the extraction's target goes through the shell's preparation on Windows
// (which under Wine makes only the last level), everything else level by
// level. Both must agree on every case.
#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::DirectoryCreation;

// |relative| with '/' spelt as this platform's separator.
std::wstring Native(const std::wstring& relative) {
  std::wstring path = relative;
  for (wchar_t& c : path)
    if (c == L'/') c = platform::PathSeparator();
  return path;
}

class MakeDirectoriesTest : public ::testing::TestWithParam<DirectoryCreation> {
 protected:
  std::wstring At(const std::wstring& relative) const { return dir_.Join(Native(relative)); }
  testutil::ScratchDir dir_;
};

TEST_P(MakeDirectoriesTest, MakesWhatIsMissingAndFailsWhereAFileIsInTheWay) {
  ASSERT_TRUE(testutil::WriteFile(At(L"file"), "x"));
  ASSERT_TRUE(platform::MakeDirectory(At(L"kept")));
  struct Case {
    const wchar_t* path;  // below the scratch directory, '/' separated
    bool made;
    const wchar_t* directory_after;  // a directory that must exist afterwards
  } cases[] = {
      {L"a/b/c", true, L"a/b/c"},
      {L"a/b/c", true, L"a/b/c"},           // already there
      {L"kept", true, L"kept"},             // there before
      {L"t/u/", true, L"t/u"},              // a trailing separator
      {L"d//e", true, L"d/e"},              // a doubled separator
      {L"kept/new", true, L"kept/new"},
      {L"file", false, nullptr},            // a file, not a directory
      {L"file/sub", false, nullptr},        // a file in the chain
      {L"file/sub/deeper", false, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MakeDirectories(At(c.path), GetParam()), c.made) << c.path;
    if (c.directory_after) {
      EXPECT_TRUE(platform::IsDirectory(At(c.directory_after))) << c.path;
    }
  }
  EXPECT_FALSE(platform::PathExists(At(L"file/sub")));
  EXPECT_EQ(platform::InspectPath(At(L"file")), platform::PathKind::File);
}

TEST_P(MakeDirectoriesTest, AnEmptyPathIsNoDirectory) {
  EXPECT_FALSE(platform::MakeDirectories(L"", GetParam()));
}

INSTANTIATE_TEST_SUITE_P(BothWays, MakeDirectoriesTest,
                         ::testing::Values(DirectoryCreation::Levels,
                                           DirectoryCreation::ShellPrepared));

}  // namespace

namespace {

// Folders deeper than MAX_PATH: made, looked at, resolved, measured for
// free space and removed like any other (on Windows through the "\\?\" form;
// nothing else is made on the way, as Wine's shell does with a cut path).
TEST(LongPaths, FoldersPastMaxPath) {
  testutil::ScratchDir dir;
  std::wstring path = dir.path();
  while (path.size() < 300) path += platform::PathSeparator() + std::wstring(100, L'p');
  ASSERT_TRUE(platform::MakeDirectories(path, DirectoryCreation::ShellPrepared));
  EXPECT_EQ(platform::InspectPath(path), platform::PathKind::Directory);
  std::wstring resolved;
  ASSERT_TRUE(platform::ResolvePath(path, &resolved));
  EXPECT_GT(resolved.size(), 300u);
  uint64_t free_bytes = 0;
  EXPECT_TRUE(platform::FreeDiskSpace(path, &free_bytes));
  EXPECT_GT(free_bytes, 0u);
  const std::wstring file = path + platform::PathSeparator() + L"f.txt";
  ASSERT_TRUE(testutil::WriteFile(file, "deep"));
  EXPECT_TRUE(platform::PathExists(file));
  EXPECT_TRUE(platform::RemoveFile(file));
  while (path.size() > dir.path().size()) {
    EXPECT_TRUE(platform::RemoveEmptyDirectory(path));
    path.resize(path.find_last_of(platform::PathSeparator()));
  }
}

}  // namespace
