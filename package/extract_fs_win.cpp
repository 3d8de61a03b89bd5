#include "package/extract_fs.h"

#include <windows.h>
#include <shlobj.h>

namespace package {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Creates the missing directories of |path| from the top down. Wine's
// SHPathPrepareForWriteW creates only the last level, where Windows creates
// the whole chain; this fills the gap and costs nothing where the call
// already succeeded.
void CreateMissingLevels(const std::wstring& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    if (IsSeparator(path[i - 1])) continue;  // doubled separator
    std::wstring level = path.substr(0, i);
    if (level.size() == 2 && level[1] == L':') continue;  // drive
    CreateDirectoryW(level.c_str(), nullptr);
  }
}

bool Prepare(const std::wstring& path) {
  return SUCCEEDED(SHPathPrepareForWriteW(nullptr, nullptr, path.c_str(), SHPPFW_DIRCREATE));
}

// Windows XP has no GetFinalPathNameByHandleW; look it up once.
using FinalPathFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

FinalPathFunction FinalPathByHandle() {
  static const FinalPathFunction function = reinterpret_cast<FinalPathFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                             "GetFinalPathNameByHandleW")));
  return function;
}

}  // namespace

bool PrepareDirectory(const std::wstring& path) {
  if (Prepare(path)) return true;
  CreateMissingLevels(path);
  return Prepare(path);
}

PathKind InspectPath(const std::wstring& path) {
  // GetFileAttributesW describes a link itself, not what it points to; Wine
  // shows a Unix symbolic link in the prefix as a reparse point too.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
}

bool MakeDirectoryLevel(const std::wstring& path) {
  return CreateDirectoryW(path.c_str(), nullptr) != FALSE;
}

bool ResolvePath(const std::wstring& path, std::wstring* resolved) {
  FinalPathFunction final_path = FinalPathByHandle();
  if (final_path == nullptr) {
    *resolved = path;
    while (!resolved->empty() && IsSeparator(resolved->back())) resolved->pop_back();
    return true;
  }
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The resolved path may be longer than the path given (a link to a deep
  // folder, the "\\?\" form): the call tells the size it needs.
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD n = final_path(h, &buffer[0], static_cast<DWORD>(buffer.size()), 0);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = final_path(h, &buffer[0], static_cast<DWORD>(buffer.size()), 0);
  }
  CloseHandle(h);
  if (n == 0 || n >= buffer.size()) return false;
  resolved->assign(buffer, 0, n);
  while (!resolved->empty() && IsSeparator(resolved->back())) resolved->pop_back();
  return true;
}

bool SameResolvedPath(const std::wstring& a, const std::wstring& b) {
  return lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

void ClearReadOnly(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

wchar_t TargetSeparator() { return L'\\'; }

std::wstring EntryNameToRelativePath(const wchar_t* name) { return name; }

}  // namespace package
