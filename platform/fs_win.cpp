#include "platform/fs.h"

#include <windows.h>

namespace platform {

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeDirectory(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr); }

bool RemoveEmptyDirectory(const std::wstring& path) {
  return RemoveDirectoryW(path.c_str()) != FALSE;
}

bool RemoveFile(const std::wstring& path) { return DeleteFileW(path.c_str()) != FALSE; }

bool IsReadOnly(const std::wstring& path, bool* read_only) {
  DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  *read_only = (a & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

bool SetReadOnly(const std::wstring& path, bool read_only) {
  DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  a = read_only ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD{FILE_ATTRIBUTE_READONLY});
  return SetFileAttributesW(path.c_str(), a) != FALSE;
}

bool MoveReplacing(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

bool FreeDiskSpace(const std::wstring& path, uint64_t* bytes) {
  ULARGE_INTEGER avail;
  if (!GetDiskFreeSpaceExW(path.c_str(), &avail, nullptr, nullptr)) return false;
  *bytes = avail.QuadPart;
  return true;
}

std::wstring TempDirectory() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return std::wstring();
  return std::wstring(buf, n);
}

wchar_t PathSeparator() { return L'\\'; }

bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace platform
