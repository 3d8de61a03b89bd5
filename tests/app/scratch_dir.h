// A fresh directory under the temporary directory, removed with its
// content when the test ends.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

class ScratchDir {
 public:
  ScratchDir() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t name[MAX_PATH];
    // The process id keeps parallel runs apart, the counter the directories of one run.
    static int counter = 0;
    wsprintfW(name, L"%sqbtest-%lu-%d", temp, GetCurrentProcessId(), ++counter);
    path_ = name;
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchDir() {
    // The shell call takes a list of paths that ends with an empty one, so a second terminator
    // must follow the path.
    std::wstring from = path_ + L'\0';
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    SHFileOperationW(&op);
  }
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Replaces any earlier content; the folder must already exist, as CREATE_ALWAYS makes only the
// file.
inline void WriteFileText(const std::wstring& path, const std::string& text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(h);
}

inline std::string ReadFileText(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  // A marker instead of an empty text, so that a missing file and an empty one compare
  // differently.
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n > 0) text.append(buf, n);
  CloseHandle(h);
  return text;
}

// True for folders as well as files.
inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
