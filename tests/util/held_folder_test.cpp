#include "util/held_folder.h"

#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/util/plant_link.h"

using testutil::Exists;
using testutil::ReadFileText;
using testutil::ScratchDir;
using testutil::WriteFileText;

namespace {

// Writes |text| into a new file |name| of |folder| through the handle.
bool CreateFileIn(const HeldFolder& folder, const std::wstring& name, const std::string& text) {
  platform::ScopedKernelHandle file =
      folder.OpenFile(name, GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE);
  DWORD put = 0;
  return file && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
         put == text.size();
}

// The exit code of another process's rename of |from| to |to|.
DWORD RenameFromAnotherProcess(const std::wstring& from, const std::wstring& to) {
  std::wstring command = std::wstring(L"\"") + MOVE_PROBE + L"\" \"" + from + L"\" \"" + to + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return static_cast<DWORD>(-2);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

std::wstring Long(const std::wstring& path) { return L"\\\\?\\" + path; }

TEST(HeldFolderTest, CreatesRenamesAndDeletesThroughHandlesOnly) {
  ScratchDir dir;
  HeldFolderTree tree(HeldFolder::Open(dir.path()));
  ASSERT_TRUE(tree);
  const HeldFolder* staging = tree.Folder(L"staging\\a", true);
  const HeldFolder* target = tree.Folder(L"app\\b", true);
  ASSERT_NE(staging, nullptr);
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(CreateFileIn(*staging, L"new.dll", "new"));
  WriteFileText(dir / L"app\\b\\taken.dll", "old");
  // Not made twice: the second one finds the name taken.
  EXPECT_FALSE(CreateFileIn(*staging, L"new.dll", "again"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  platform::ScopedKernelHandle file = staging->OpenToMove(
      L"new.dll", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(file);
  // Files only: a folder is not moved this way.
  EXPECT_FALSE(tree.root().OpenToMove(L"staging", DELETE, FILE_SHARE_READ));
  EXPECT_FALSE(RenameInto(file.get(), *target, L"taken.dll"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadFileText(dir / L"app\\b\\taken.dll"), "old");
  ASSERT_TRUE(RenameInto(file.get(), *target, L"placed.dll"));
  file.reset();
  EXPECT_FALSE(Exists(dir / L"staging\\a\\new.dll"));
  EXPECT_EQ(ReadFileText(dir / L"app\\b\\placed.dll"), "new");

  // A read-only file goes too, and a directory once it is empty.
  SetFileAttributesW((dir / L"app\\b\\taken.dll").c_str(), FILE_ATTRIBUTE_READONLY);
  platform::ScopedKernelHandle old = target->OpenFile(
      L"taken.dll", DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, FILE_OPEN);
  ASSERT_TRUE(old);
  ASSERT_TRUE(DeleteOpen(old.get()));
  old.reset();
  EXPECT_FALSE(Exists(dir / L"app\\b\\taken.dll"));
  tree.Release(L"staging");
  HeldFolder a = tree.Folder(L"staging")->OpenFolder(L"a", true);
  ASSERT_TRUE(a);
  ASSERT_TRUE(DeleteOpen(a.get()));
  a.Close();
  EXPECT_FALSE(Exists(dir / L"staging\\a"));
  std::vector<HeldFolder::Entry> entries;
  ASSERT_TRUE(tree.Folder(L"app\\b")->List(&entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, L"placed.dll");
}

TEST(HeldFolderTest, NamesBelowAHeldFolderHaveNoPathLimit) {
  ScratchDir dir;
  HeldFolderTree tree(HeldFolder::Open(dir.path()));
  ASSERT_TRUE(tree);
  const std::wstring part(90, L'p');
  const std::wstring deep = part + L"\\" + part + L"\\" + part + L"\\" + part;  // 363 characters
  const HeldFolder* folder = tree.Folder(deep, true);
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(CreateFileIn(*folder, L"quorbin.exe", "exe"));
  const std::wstring full = dir / (deep + L"\\quorbin.exe");
  ASSERT_GT(full.size(), 400u);
  EXPECT_EQ(ReadFileText(Long(full)), "exe");
  // A long full path opens too, and a file there moves by its handle.
  HeldFolder by_path = HeldFolder::Open(dir / deep);
  ASSERT_TRUE(by_path);
  platform::ScopedKernelHandle file = by_path.OpenFile(
      L"quorbin.exe", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN);
  ASSERT_TRUE(file);
  ASSERT_TRUE(RenameInto(file.get(), *tree.Folder(part), L"moved.exe"));
  file.reset();
  EXPECT_EQ(ReadFileText(dir / (part + L"\\moved.exe")), "exe");
}

TEST(HeldFolderTest, AHeldFolderCannotBeRenamedByAnotherProcess) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirectoryW((dir / L"plugins").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((dir / L"free").c_str(), nullptr));
  {
    HeldFolder held = HeldFolder::Open(dir / L"plugins");
    ASSERT_TRUE(held);
    EXPECT_EQ(RenameFromAnotherProcess(dir / L"plugins", dir / L"aside"),
              static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(Exists(dir / L"plugins"));
    // The check is the hold, not the rename being refused in general.
    EXPECT_EQ(RenameFromAnotherProcess(dir / L"free", dir / L"free2"), 0u);
  }
  EXPECT_EQ(RenameFromAnotherProcess(dir / L"plugins", dir / L"aside"), 0u);
}

TEST(HeldFolderTest, LinksAreRefusedAtEveryComponent) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirectoryW((dir / L"victim").c_str(), nullptr));
  WriteFileText(dir / L"victim\\kernel.dll", "system");
  ASSERT_TRUE(CreateDirectoryW((dir / L"app").c_str(), nullptr));
  ASSERT_TRUE(PlantLink(dir / L"app\\plugins", dir / L"victim", true));
  HeldFolder app = HeldFolder::Open(dir / L"app");
  ASSERT_TRUE(app);
  EXPECT_FALSE(app.OpenFolder(L"plugins"));
  EXPECT_FALSE(HeldFolder::Open(dir / L"app\\plugins"));
  HeldFolderTree tree(std::move(app));
  EXPECT_EQ(tree.Folder(L"plugins\\sub", true), nullptr);
  EXPECT_FALSE(Exists(dir / L"victim\\sub"));
  // Asked for the link itself, the system must hand over the link, or
  // nothing: what a followed link leads to is never deleted.
  platform::ScopedKernelHandle link = tree.root().OpenLink(L"plugins", DELETE);
  if (link) {
    ASSERT_TRUE(DeleteOpen(link.get()));
    link.reset();
  }
  EXPECT_EQ(ReadFileText(dir / L"victim\\kernel.dll"), "system");
  // A plain folder is no link.
  ASSERT_TRUE(CreateDirectoryW((dir / L"app\\plain").c_str(), nullptr));
  EXPECT_FALSE(tree.root().OpenLink(L"plain", DELETE));
  EXPECT_NE(tree.Folder(L"plain"), nullptr);
}

TEST(HeldFolderTest, NamesOtherThanOneComponentAreRefused) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirectoryW((dir / L"sub").c_str(), nullptr));
  WriteFileText(dir / L"sub\\f.txt", "x");
  HeldFolder folder = HeldFolder::Open(dir / L"sub");
  ASSERT_TRUE(folder);
  for (const wchar_t* name : {L"", L".", L"..", L"..\\sub\\f.txt", L"a/b", L"f.txt:stream", L"f*"}) {
    EXPECT_FALSE(folder.OpenFile(name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN)) << name;
    EXPECT_FALSE(folder.OpenFolder(name)) << name;
  }
  EXPECT_TRUE(folder.OpenFile(L"f.txt", GENERIC_READ, FILE_SHARE_READ, FILE_OPEN));
}

}  // namespace
