#include "package/extract_fs.h"

#include <windows.h>
#include <shlobj.h>

namespace package {

bool PrepareDirectory(const std::wstring& path) {
  return SUCCEEDED(SHPathPrepareForWriteW(nullptr, nullptr, path.c_str(), SHPPFW_DIRCREATE));
}

wchar_t TargetSeparator() { return L'\\'; }

std::wstring EntryNameToRelativePath(const wchar_t* name) { return name; }

}  // namespace package
