#include <windows.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "util/log.h"
#include "tests/support/scratch_dir.h"

using testutil::Exists;
using testutil::ReadFileText;
using testutil::ScratchDir;
using testutil::WriteFileText;

namespace {

void InitWith(DWORD threshold, const std::wstring& path, HWND window = nullptr) {
  LogSettings settings = {};
  settings.notify_window = window;
  settings.level_threshold = threshold;
  CopyPath(settings.path, path.c_str());
  InitLog(settings);
}

}  // namespace

TEST(Log, LevelRule) {
  ScratchDir dir;
  std::wstring path = dir / L"update.log";
  InitWith(1, path);
  WriteLog(kLogLevelUpdate, "dropped");
  EXPECT_FALSE(Exists(path));  // not even created

  InitWith(kLogLevelUpdate, path);
  WriteLog(kLogLevelUpdate, "[update] %s %d", "kept", 7);
  WriteLog(kLogLevelDownload, "engine line");
  EXPECT_EQ(ReadFileText(path), "[update] kept 7\r\n");

  InitWith(0xFFFFFFFF, path);
  WriteLog(kLogLevelDownload, "engine line");
  EXPECT_EQ(ReadFileText(path), "[update] kept 7\r\nengine line\r\n");
}

TEST(Log, LineEnds) {
  ScratchDir dir;
  std::wstring path = dir / L"update.log";
  InitWith(kLogLevelUpdate, path);
  WriteLog(kLogLevelUpdate, "one\ntwo");
  WriteLog(kLogLevelUpdate, "ends in newline\n");
  WriteLog(kLogLevelUpdate, "already\r\nwindows");
  EXPECT_EQ(ReadFileText(path),
            "one\r\ntwo\r\n"
            "ends in newline\r\n\r\n"
            "already\r\nwindows\r\n");
}

TEST(Log, LongMessageIsCutToFit) {
  ScratchDir dir;
  std::wstring path = dir / L"update.log";
  InitWith(kLogLevelUpdate, path);
  std::string message(5000, 'x');
  WriteLog(kLogLevelUpdate, "%s", message.c_str());
  EXPECT_EQ(ReadFileText(path), std::string(2045, 'x') + "\r\n");
}

TEST(Log, MissingDirectoryLosesTheLineQuietly) {
  ScratchDir dir;
  InitWith(kLogLevelUpdate, dir / L"no\\such\\dir\\update.log");
  WriteLog(kLogLevelUpdate, "lost");
  EXPECT_FALSE(Exists(dir / L"no"));
}

TEST(Log, DefaultPathBesideTheExecutable) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring dir(exe);
  dir.resize(dir.find_last_of(L'\\'));
  std::wstring user_data = dir + L"\\User Data";
  std::wstring expected = user_data + L"\\log\\util_tests.log";
  DeleteFileW(expected.c_str());

  InitWith(kLogLevelUpdate, L"");
  WriteLog(kLogLevelUpdate, "default");
  EXPECT_EQ(ReadFileText(expected), "default\r\n");

  DeleteFileW(expected.c_str());
  RemoveDirectoryW((user_data + L"\\log").c_str());
  RemoveDirectoryW(user_data.c_str());
}

TEST(Log, NotifyWindowGetsAHeapCopyOfTheLine) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ScratchDir dir;
  InitWith(kLogLevelUpdate, dir / L"update.log", window);
  WriteLog(kLogLevelUpdate, "to the window");
  InitWith(0, L"x");  // no window for later tests

  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, window, kLogLineMessage, kLogLineMessage, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
  char* line = reinterpret_cast<char*>(msg.lParam);
  EXPECT_STREQ(line, "to the window\r\n");
  free(line);
  DestroyWindow(window);
}
