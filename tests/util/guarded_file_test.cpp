// GuardedFile on real files under Wine. Links made from the Linux side (which
// Wine follows) are in tests/integration/test_hardening_user_data_links.py;
// here: second names, entries of the wrong kind, missing parts, the pin.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch_dir.h"
#include "util/guarded_file.h"

using testutil::Exists;
using testutil::ReadFileText;
using testutil::ScratchDir;
using testutil::WriteFileText;

namespace {

// ROOT\User Data\Log with a file "update.log" holding "old".
struct Layout {
  ScratchDir dir;
  std::wstring folder = dir / L"User Data\\Log";
  std::wstring file = folder + L"\\update.log";
  Layout() {
    CreateDirectoryW((dir / L"User Data").c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteFileText(file, "old");
  }
};

GuardedOpen OpenForAppend(const std::wstring& path, GuardedFile* file) {
  return file->Open(path.c_str(), kUserDataLevels, FILE_APPEND_DATA, OPEN_ALWAYS);
}

}  // namespace

TEST(GuardedFile, PlainFileIsOpenedAndAppendedTo) {
  Layout layout;
  {
    GuardedFile file;
    ASSERT_EQ(OpenForAppend(layout.file, &file), GuardedOpen::Opened);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.handle(), "+new", 4, &written, nullptr));
  }
  EXPECT_EQ(ReadFileText(layout.file), "old+new");
}

TEST(GuardedFile, MissingFileIsCreatedInAPlainFolder) {
  Layout layout;
  std::wstring fresh = layout.folder + L"\\fresh.log";
  GuardedFile file;
  EXPECT_EQ(OpenForAppend(fresh, &file), GuardedOpen::Opened);
  EXPECT_TRUE(Exists(fresh));
}

TEST(GuardedFile, SecondNameOfAnotherFileIsRefused) {
  Layout layout;
  std::wstring victim = layout.dir / L"victim.ini";
  WriteFileText(victim, "victim");
  ASSERT_TRUE(DeleteFileW(layout.file.c_str()));
  ASSERT_TRUE(CreateHardLinkW(layout.file.c_str(), victim.c_str(), nullptr));
  GuardedFile file;
  EXPECT_EQ(OpenForAppend(layout.file, &file), GuardedOpen::Refused);
  EXPECT_EQ(file.handle(), nullptr);
  EXPECT_EQ(ReadFileText(victim), "victim");
}

TEST(GuardedFile, EntriesOfTheWrongKindAreRefused) {
  Layout layout;
  // A folder where the file should be.
  std::wstring folder_as_file = layout.folder + L"\\dir.log";
  ASSERT_TRUE(CreateDirectoryW(folder_as_file.c_str(), nullptr));
  GuardedFile file;
  EXPECT_EQ(OpenForAppend(folder_as_file, &file), GuardedOpen::Refused);
  // A file where a folder should be: nothing is created under it.
  std::wstring file_as_folder = layout.dir / L"User Data\\config";
  WriteFileText(file_as_folder, "");
  EXPECT_NE(OpenForAppend(file_as_folder + L"\\config.ini", &file), GuardedOpen::Opened);
  EXPECT_EQ(ReadFileText(file_as_folder), "");
}

TEST(GuardedFile, MissingFolderIsMissingAndNothingIsCreated) {
  Layout layout;
  std::wstring path = layout.dir / L"User Data\\nothere\\update.log";
  GuardedFile file;
  EXPECT_EQ(OpenForAppend(path, &file), GuardedOpen::Missing);
  EXPECT_FALSE(Exists(layout.dir / L"User Data\\nothere"));
  EXPECT_EQ(file.Open(layout.file.c_str(), kUserDataLevels, 0, OPEN_EXISTING),
            GuardedOpen::Opened);
  EXPECT_EQ(file.Open((layout.folder + L"\\none.ini").c_str(), kUserDataLevels, 0, OPEN_EXISTING),
            GuardedOpen::Missing);
}

TEST(GuardedFile, PathWithFewerComponentsThanGuardedIsRefused) {
  GuardedFile file;
  EXPECT_EQ(file.Open(L"update.log", kUserDataLevels, 0, OPEN_EXISTING), GuardedOpen::Refused);
}

// While it is open, the file cannot be renamed or deleted (and a link put in
// its place); once closed, it can. (Its folder is held the same way, which
// pins it on Windows; Wine lets a folder with open files be renamed.)
TEST(GuardedFile, FileIsPinnedWhileOpen) {
  Layout layout;
  std::wstring moved_file = layout.folder + L"\\moved.log";
  {
    GuardedFile file;
    ASSERT_EQ(OpenForAppend(layout.file, &file), GuardedOpen::Opened);
    EXPECT_FALSE(MoveFileW(layout.file.c_str(), moved_file.c_str()));
    EXPECT_FALSE(DeleteFileW(layout.file.c_str()));
    // Others may still read and write it, as the application does.
    HANDLE other = CreateFileW(layout.file.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    CloseHandle(other);
  }
  EXPECT_TRUE(MoveFileW(layout.file.c_str(), moved_file.c_str()));
}
