#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/long_path_win.h"

#include "util/file_version.h"
#include "util/paths.h"
#include "util/process.h"
#include "tests/support/scratch_dir.h"

using testutil::Exists;
using testutil::ReadFileText;
using testutil::ScratchDir;
using testutil::WriteFileText;

TEST(Format, WideConversionsFollowTheWindowsRuntime) {
  wchar_t out[64];
  // "%s" takes wide text in the wide functions; "%8d" pads with spaces.
  ASSERT_EQ(FormatChars(out, 64, L"%s=%8d", L"v", 123456), kFormatOk);
  EXPECT_STREQ(out, L"v=  123456");
  char narrow[16];
  ASSERT_EQ(FormatNarrow(narrow, sizeof(narrow), "%d.%d", 1, -2), kFormatOk);
  EXPECT_STREQ(narrow, "1.-2");
}

TEST(Format, CutsToCapacityLessOneAndReports) {
  wchar_t out[8];
  EXPECT_EQ(FormatChars(out, 8, L"%s", L"0123456789"), kFormatTruncated);
  EXPECT_STREQ(out, L"0123456");
  EXPECT_EQ(FormatBytes(out, 8, L"%s", L"0123456789"), kFormatTruncated);  // 4 characters
  EXPECT_STREQ(out, L"012");
  char narrow[4];
  EXPECT_EQ(FormatNarrow(narrow, 4, "%s", "abcdef"), kFormatTruncated);
  EXPECT_STREQ(narrow, "abc");
  EXPECT_EQ(FormatChars(out, 0, L"x"), kFormatInvalidSize);
  EXPECT_EQ(FormatChars(out, 2147483648u, L"x"), kFormatInvalidSize);
}

TEST(Format, CopyPathCutsAtTheLongPathLimit) {
  std::wstring longer(kPathChars + 40, L'a');
  static wchar_t path[kPathChars];
  EXPECT_EQ(CopyPath(path, longer.c_str()), kFormatTruncated);
  EXPECT_EQ(wcslen(path), kPathChars - 1);
  EXPECT_EQ(CopyPath(path, L"C:\\x"), kFormatOk);
  EXPECT_STREQ(path, L"C:\\x");
}

TEST(Paths, RemoveLastPathComponent) {
  struct Case {
    const wchar_t* in;
    bool ok;
    const wchar_t* out;
  } cases[] = {
      {L"C:\\", false, L"C:\\"},
      {L"C:\\a", true, L"C:"},
      {L"C:\\a\\b", true, L"C:\\a"},
      {L"C:\\a\\", true, L"C:"},
      {L"C:/a/b", true, L"C:/a"},
      {L"name", false, L"name"},
  };
  for (const Case& c : cases) {
    wchar_t path[kPathChars];
    CopyPath(path, c.in);
    EXPECT_EQ(RemoveLastPathComponent(path), c.ok) << c.in;
    EXPECT_STREQ(path, c.out) << c.in;
  }
}

TEST(Paths, AppendPathJoinsPastMaxPath) {
  const std::wstring deep = L"C:\\" + std::wstring(300, L'd');
  struct Case {
    std::wstring path, name;
    bool ok;
    std::wstring out;
  } cases[] = {
      {L"C:\\a", L"b.txt", true, L"C:\\a\\b.txt"},
      {L"C:\\a\\", L"b.txt", true, L"C:\\a\\b.txt"},
      {L"C:\\a", L"\\\\b", true, L"C:\\a\\b"},
      {L"C:\\a", L"", true, L"C:\\a"},
      {L"", L"b", true, L"b"},
      {deep, L"User Data\\config.ini", true, deep + L"\\User Data\\config.ini"},
      {std::wstring(kPathChars - 3, L'x'), L"yz", false, std::wstring(kPathChars - 3, L'x')},
  };
  static wchar_t path[kPathChars];
  for (const Case& c : cases) {
    CopyPath(path, c.path.c_str());
    EXPECT_EQ(AppendPath(path, c.name.c_str()), c.ok) << c.path.size() << " " << c.name;
    EXPECT_EQ(std::wstring(path), c.out) << c.path.size() << " " << c.name;
  }
}

TEST(Paths, CreateParentDirectories) {
  ScratchDir dir;
  WriteFileText(dir / L"file", "x");
  EXPECT_FALSE(CreateParentDirectories((dir / L"file\\sub\\config.ini").c_str()));
  EXPECT_FALSE(CreateParentDirectories(L"C:\\"));  // a drive root has no parent

  EXPECT_TRUE(CreateParentDirectories((dir / L"p\\q\\config.ini").c_str()));
  EXPECT_TRUE(Exists(dir / L"p\\q"));
  EXPECT_FALSE(Exists(dir / L"p\\q\\config.ini"));
}

TEST(Paths, DeletePath) {
  ScratchDir dir;
  std::wstring read_only = dir / L"ro.txt";
  WriteFileText(read_only, "x");
  SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DeletePath(read_only.c_str()));
  EXPECT_FALSE(Exists(read_only));

  std::wstring full = dir / L"full";
  CreateDirectoryW(full.c_str(), nullptr);
  WriteFileText(full + L"\\inside", "x");
  EXPECT_FALSE(DeletePath(full.c_str()));
  EXPECT_TRUE(Exists(full + L"\\inside"));

  std::wstring empty = dir / L"empty";
  CreateDirectoryW(empty.c_str(), nullptr);
  EXPECT_TRUE(DeletePath(empty.c_str()));
  EXPECT_FALSE(Exists(empty));

  EXPECT_TRUE(DeletePath((dir / L"missing.txt").c_str()));
}

TEST(Paths, ModuleLeafNameOfTheExecutable) {
  wchar_t name[kPathChars];
  ASSERT_TRUE(GetModuleLeafName(nullptr, name));
  EXPECT_EQ(lstrcmpiW(name, L"util_tests.exe"), 0);
  EXPECT_FALSE(GetModuleLeafName(reinterpret_cast<HMODULE>(0x10), name));
}

TEST(Process, StartProcessOnAMissingProgramFails) {
  ScratchDir dir;
  DWORD handles_before = 0, handles_after = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles_before);
  EXPECT_FALSE(StartProcess((dir / L"missing.exe").c_str(), L"--x"));
  GetProcessHandleCount(GetCurrentProcess(), &handles_after);
  EXPECT_EQ(handles_before, handles_after);
}

// The whole line, quoted program, space and arguments, may take the
// platform's 32767 characters less the terminator; one more is refused, and
// nothing is started.
TEST(Process, StartProcessTakesCommandLinesUpToThePlatformLimit) {
  wchar_t probe[kPathChars];
  ASSERT_GT(GetFullPathNameW(PLAIN_PROBE, kPathChars, probe, nullptr), 0u);
  const size_t most = kCommandLineChars - 1 - (wcslen(probe) + 3);
  const struct {
    size_t length;
    bool started;
  } cases[] = {{300, true}, {most, true}, {most + 1, false}, {40000, false}};
  for (const auto& c : cases) {
    std::wstring arguments(c.length, L'a');
    EXPECT_EQ(StartProcess(probe, arguments.c_str()), c.started) << c.length;
  }
}

// The relaunch from an install folder past MAX_PATH: the program is started
// from its long path, not refused.
TEST(Process, StartProcessOfAProgramPastMaxPath) {
  ScratchDir dir;
  std::vector<std::wstring> folders;
  std::wstring folder = dir.path();
  while (folder.size() < 300) {
    folder += L"\\long folder " + std::wstring(100, L'x');
    ASSERT_TRUE(CreateDirectoryW(platform::LongPath(folder).c_str(), nullptr));
    folders.push_back(folder);
  }
  const std::wstring program = folder + L"\\probe.exe";
  wchar_t probe[kPathChars];
  ASSERT_GT(GetFullPathNameW(PLAIN_PROBE, kPathChars, probe, nullptr), 0u);
  ASSERT_TRUE(CopyFileW(probe, platform::LongPath(program).c_str(), TRUE));
  EXPECT_TRUE(StartProcess(program.c_str(), L"--x"));
  // The probe ends at once; its file goes once it has (a bounded wait).
  for (int attempt = 0; attempt < 100 && !DeleteFileW(platform::LongPath(program).c_str());
       ++attempt)
    Sleep(50);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    RemoveDirectoryW(platform::LongPath(*it).c_str());
}

TEST(FileVersion, ReadsTheVersionResource) {
  std::string text;
  ASSERT_TRUE(GetFileVersionText(VERSIONED_PROBE, &text));
  EXPECT_EQ(text, "1.2.3.4");
  DWORD ms = 7, ls = 7;
  ASSERT_TRUE(GetFileVersionNumbers(VERSIONED_PROBE, &ms, &ls));
  EXPECT_EQ(ms, 0x00010002u);
  EXPECT_EQ(ls, 0x00030004u);
}

TEST(FileVersion, NoResourceNoVersion) {
  std::string text = "unchanged";
  EXPECT_FALSE(GetFileVersionText(PLAIN_PROBE, &text));
  EXPECT_EQ(text, "unchanged");
  DWORD ms = 7, ls = 7;
  EXPECT_FALSE(GetFileVersionNumbers(L"Z:\\no\\such\\file.exe", &ms, &ls));
  EXPECT_EQ(ms, 0u);
  EXPECT_EQ(ls, 0u);
}
