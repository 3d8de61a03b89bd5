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

}  // namespace

bool PrepareDirectory(const std::wstring& path) {
  if (Prepare(path)) return true;
  CreateMissingLevels(path);
  return Prepare(path);
}

void ClearReadOnly(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

wchar_t TargetSeparator() { return L'\\'; }

std::wstring EntryNameToRelativePath(const wchar_t* name) { return name; }

}  // namespace package
