#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch_dir.h"
#include "util/native_calls.h"

using testutil::Exists;
using testutil::ReadFileText;
using testutil::ScratchDir;
using testutil::WriteFileText;

namespace {

// Windows demands DELETE access on a handle before the file can be renamed through it.
HANDLE OpenForRename(const std::wstring& path) {
  return CreateFileW(path.c_str(), DELETE | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

struct RenameCase {
  const char* what;
  const wchar_t* target;     // below the scratch directory
  bool occupied;             // a file of the other text is there first
  bool renamed;
  DWORD error;               // when not renamed
};

class RenameOpenFileTest : public ::testing::TestWithParam<RenameCase> {};

TEST_P(RenameOpenFileTest, MovesTheHeldFileOrLeavesBothNames) {
  const RenameCase& c = GetParam();
  ScratchDir dir;
  // Only "sub" is created, so the row that targets "none" meets a folder that does not exist.
  CreateDirectoryW((dir / L"sub").c_str(), nullptr);
  const std::wstring source = dir / L"staged.dat";
  const std::wstring target = dir / c.target;
  WriteFileText(source, "new");
  if (c.occupied) WriteFileText(target, "old");
  HANDLE file = OpenForRename(source);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const bool renamed = RenameOpenFile(file, target.c_str());
  // Read at once, because the calls on the handle below may overwrite the thread's last error.
  const DWORD error = GetLastError();
  // The handle still reaches the file under whatever name it now has.
  EXPECT_NE(GetFileType(file), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
  // Closed before the files are read back: while a handle with DELETE access is open, any open
  // that does not share deletion fails.
  CloseHandle(file);
  EXPECT_EQ(renamed, c.renamed) << c.what;
  if (c.renamed) {
    EXPECT_FALSE(Exists(source)) << c.what;
    EXPECT_EQ(ReadFileText(target), "new") << c.what;
  } else {
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(ReadFileText(source), "new") << c.what;
    if (c.occupied) {
      EXPECT_EQ(ReadFileText(target), "old") << c.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenameOpenFileTest,
    ::testing::Values(
        RenameCase{"free name in the same folder", L"placed.dat", false, true, 0},
        RenameCase{"free name in another folder", L"sub\\placed.dat", false, true, 0},
        RenameCase{"taken name is never replaced", L"sub\\placed.dat", true, false,
                   ERROR_ALREADY_EXISTS},
        RenameCase{"missing folder", L"none\\placed.dat", false, false, ERROR_PATH_NOT_FOUND}));

TEST(NativePathTest, PrefixesEachKindOfFullPath) {
  std::wstring native;
  ASSERT_TRUE(NativePath(L"C:\\app\\quorbin.exe", &native));
  EXPECT_EQ(native, L"\\??\\C:\\app\\quorbin.exe");
  ASSERT_TRUE(NativePath(L"\\\\server\\share\\app", &native));
  EXPECT_EQ(native, L"\\??\\UNC\\server\\share\\app");
  ASSERT_TRUE(NativePath(L"\\\\?\\C:\\app", &native));
  EXPECT_EQ(native, L"\\??\\C:\\app");
}

}  // namespace
