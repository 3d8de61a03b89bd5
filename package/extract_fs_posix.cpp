#include "package/extract_fs.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/codepage.h"
#include "platform/fs.h"

namespace package {

bool PrepareDirectory(const std::wstring& path) {
  std::string native = platform::WideToUtf8(path);
  // mkdir -p: every prefix that ends before a separator, then the whole.
  for (size_t i = 1; i <= native.size(); ++i) {
    if (i < native.size() && native[i] != '/') continue;
    std::string part = native.substr(0, i);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return platform::IsDirectory(path);
}

wchar_t TargetSeparator() { return L'/'; }

std::wstring EntryNameToRelativePath(const wchar_t* name) {
  // Archives written on Windows may use backslashes; they separate here too.
  std::wstring path = name;
  for (wchar_t& c : path)
    if (c == L'\\') c = L'/';
  return path;
}

}  // namespace package
