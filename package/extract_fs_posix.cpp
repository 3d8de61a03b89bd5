#include "package/extract_fs.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/codepage.h"
#include "platform/fs.h"

namespace package {

bool PrepareDirectory(const std::wstring& path) {
  if (platform::IsDirectory(path)) return true;  // the common case: one call
  std::string native = platform::WideToUtf8(path);
  // mkdir -p: every prefix that ends before a separator, then the whole.
  for (size_t i = 1; i <= native.size(); ++i) {
    if (i < native.size() && native[i] != '/') continue;
    std::string part = native.substr(0, i);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return platform::IsDirectory(path);
}

PathKind InspectPath(const std::wstring& path) {
  struct stat st;
  if (lstat(platform::WideToUtf8(path).c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISLNK(st.st_mode)) return PathKind::Link;
  return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
}

bool MakeDirectoryLevel(const std::wstring& path) {
  return mkdir(platform::WideToUtf8(path).c_str(), 0777) == 0;
}

bool ResolvePath(const std::wstring& path, std::wstring* resolved) {
  char buffer[PATH_MAX];
  if (realpath(platform::WideToUtf8(path).c_str(), buffer) == nullptr) return false;
  *resolved = platform::Utf8ToWide(buffer);
  while (resolved->size() > 1 && resolved->back() == L'/') resolved->pop_back();
  return true;
}

bool SameResolvedPath(const std::wstring& a, const std::wstring& b) { return a == b; }

void ClearReadOnly(const std::wstring& path) {
  // The owner's write bit stands for the attribute; leave a file that has it
  // untouched, which saves a call per extracted file. A symbolic link is
  // never followed: its target may lie outside the directory being filled.
  struct stat st;
  std::string native = platform::WideToUtf8(path);
  if (lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) return;
  chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR);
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
