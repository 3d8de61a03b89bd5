// The record of the runs' private temporary folders in either registry
// root: a folder a killed run left goes at the next start that reads the
// root it was recorded in, and only there. (Under Wine every process is
// elevated, so the unelevated root is named here rather than chosen.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "download/temp_folder_record.h"
#include "platform/scoped_handle.h"
#include "util/private_dir.h"

namespace {

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool HasRecord(HKEY root, const std::wstring& path) {
  platform::ScopedRegistryKey key;
  if (RegOpenKeyExW(root, temp_files::kRecordKey, 0, KEY_QUERY_VALUE, key.receive()) !=
      ERROR_SUCCESS)
    return false;
  return RegQueryValueExW(key.get(), path.c_str(), nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

// A run's folder with a file in it, recorded under |root|; the handle is
// the run's, open while it lives.
std::wstring MakeRecordedFolder(HKEY root, platform::ScopedKernelHandle* held) {
  wchar_t temp[MAX_PATH], path[kPathChars];
  GetTempPathW(MAX_PATH, temp);
  held->reset(CreateAndOpenRandomPrivateDirectory(temp, path));
  EXPECT_TRUE(*held);
  EXPECT_TRUE(temp_files::RecordFolder(held->get(), path, root));
  const std::wstring file = std::wstring(path) + L"\\manifest";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  return path;
}

struct Root {
  HKEY recorded;
  HKEY other;
  const char* name;
};

class TempFolderRecordRoots : public ::testing::TestWithParam<Root> {};

TEST_P(TempFolderRecordRoots, AKilledRunsFolderGoesOnlyFromItsOwnRoot) {
  const Root root = GetParam();
  platform::ScopedKernelHandle run;
  const std::wstring folder = MakeRecordedFolder(root.recorded, &run);
  EXPECT_TRUE(HasRecord(root.recorded, folder));
  EXPECT_FALSE(HasRecord(root.other, folder));
  // While the run lives, nothing of it goes.
  temp_files::RemoveStaleFolders(root.recorded);
  EXPECT_TRUE(Exists(folder + L"\\manifest"));
  EXPECT_TRUE(HasRecord(root.recorded, folder));

  run.reset();  // the run is killed: its folder and record stay
  // A process of the other kind does not act on this record, and leaves a
  // folder that is not empty alone.
  temp_files::RemoveStaleFolders(root.other);
  EXPECT_TRUE(Exists(folder + L"\\manifest"));
  EXPECT_TRUE(HasRecord(root.recorded, folder));

  EXPECT_GE(temp_files::RemoveStaleFolders(root.recorded), 1u);
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(HasRecord(root.recorded, folder));
}

INSTANTIATE_TEST_SUITE_P(
    Roots, TempFolderRecordRoots,
    ::testing::Values(Root{HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "user"},
                      Root{HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, "machine"}),
    [](const ::testing::TestParamInfo<Root>& info) { return std::string(info.param.name); });

TEST(TempFolderRecord, AForgottenFolderHasNoRecordLeft) {
  platform::ScopedKernelHandle run;
  const std::wstring folder = MakeRecordedFolder(HKEY_CURRENT_USER, &run);
  temp_files::ForgetFolder(folder.c_str(), HKEY_CURRENT_USER);
  EXPECT_FALSE(HasRecord(HKEY_CURRENT_USER, folder));
  run.reset();
  DeleteFileW((folder + L"\\manifest").c_str());
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
