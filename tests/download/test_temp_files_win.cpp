#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>

#include "download/temp_files.h"
#include "tests/util/plant_link.h"

namespace {

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadByPath(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<cannot open>";
  char buffer[256];
  DWORD n = 0;
  ReadFile(h, buffer, sizeof(buffer), &n, nullptr);
  CloseHandle(h);
  return std::string(buffer, n);
}

bool Write(platform::File& file, const std::string& bytes) {
  return file.Write(bytes.data(), bytes.size());
}

}  // namespace

TEST(TempFiles, NewFilesInOnePrivateFolderGoneAtTheEnd) {
  wchar_t first[260], second[260];
  platform::File a, b;
  {
    temp_files::Scope scope;
    ASSERT_TRUE(temp_files::Create(first, &a));
    ASSERT_TRUE(temp_files::Create(second, &b));
    std::wstring folder = FolderOf(first);
    EXPECT_EQ(folder, FolderOf(second));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    EXPECT_TRUE(std::regex_match(folder, std::wregex(std::wstring(L".*\\\\qb-[0-9a-f]{32}"))))
        << folder;
    EXPECT_EQ(folder.rfind(temp, 0), 0u) << folder;
    EXPECT_NE(std::wstring(first), std::wstring(second));

    // While the run writes, nobody else writes, deletes or renames the file,
    // nor moves the folder.
    ASSERT_TRUE(Write(a, "written by the run"));
    EXPECT_EQ(CreateFileW(first, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(first));
    EXPECT_FALSE(MoveFileW(first, (folder + L"\\moved").c_str()));
    EXPECT_FALSE(MoveFileW(folder.c_str(), (folder + L"-moved").c_str()));

    // Kept: readable by path and through the handle, still shut to writers.
    ASSERT_TRUE(temp_files::Keep(first, std::move(a)));
    EXPECT_EQ(ReadByPath(first), "written by the run");
    std::string bytes;
    ASSERT_TRUE(temp_files::Read(first, 100, &bytes));
    EXPECT_EQ(bytes, "written by the run");
    EXPECT_FALSE(temp_files::Read(first, 5, &bytes));  // longer than allowed
    EXPECT_EQ(CreateFileW(first, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(first));
    ASSERT_NE(temp_files::Handle(first), nullptr);
    EXPECT_EQ(temp_files::Handle(L"C:\\not\\one\\of\\ours.tmp"), nullptr);

    temp_files::Discard(second, std::move(b));
    EXPECT_FALSE(Exists(second));
    EXPECT_TRUE(Exists(first));
    EXPECT_TRUE(Exists(folder));
  }
  EXPECT_FALSE(Exists(first));
  EXPECT_FALSE(Exists(FolderOf(first)));
  EXPECT_EQ(temp_files::Handle(first), nullptr);

  // The next run gets a folder of its own.
  temp_files::Scope scope;
  wchar_t again[260];
  platform::File c;
  ASSERT_TRUE(temp_files::Create(again, &c));
  EXPECT_NE(FolderOf(again), FolderOf(first));
  temp_files::Discard(again, std::move(c));
}

TEST(TempFiles, ALinkPlantedAtTheNextNameIsNotFollowed) {
  temp_files::Scope scope;
  wchar_t first[260];
  platform::File a;
  ASSERT_TRUE(temp_files::Create(first, &a));
  std::wstring folder = FolderOf(first);

  // Someone who could see into the folder plants the next name as a link to
  // a file of theirs to be overwritten.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring victim = std::wstring(temp) + L"qbtest-victim.txt";
  {
    HANDLE h = CreateFileW(victim.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, "victim", 6, &n, nullptr);
    CloseHandle(h);
  }
  std::wstring planted = folder + L"\\download-2.tmp";
  ASSERT_TRUE(PlantLink(planted, victim, false));

  wchar_t second[260];
  platform::File b;
  EXPECT_FALSE(temp_files::Create(second, &b));
  EXPECT_FALSE(b.IsOpen());
  EXPECT_EQ(ReadByPath(victim), "victim");
  DeleteFileW(planted.c_str());
  DeleteFileW(victim.c_str());
  temp_files::Discard(first, std::move(a));
}
