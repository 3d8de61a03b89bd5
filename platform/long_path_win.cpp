/*
 * LongPath hands short, relative and already prefixed paths back unchanged. A long drive or
 * network path gets its prefix first, then CleanComponents appends the rest piece by piece; if
 * that refuses, the original path is returned.
 */
#include "platform/long_path_win.h"

#include <windows.h>

namespace platform {
namespace {

// 260 - 12 = 248 characters.
constexpr size_t kShortEnough = MAX_PATH - 12;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "rest" with separators of either kind made single backslashes and "."
// components dropped; false for a ".." component.
bool CleanComponents(const std::wstring& rest, std::wstring* out) {
  std::wstring component;
  // Runs one step past the end so that the last component is added too.
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && !IsSeparator(rest[i])) {
      component += rest[i];
      continue;
    }
    if (component == L"..") return false;
    if (!component.empty() && component != L".") {
      if (!out->empty() && out->back() != L'\\') *out += L'\\';
      *out += component;
    }
    component.clear();
  }
  // A closing separator is kept, as one backslash.
  if (!rest.empty() && IsSeparator(rest.back()) && !out->empty() && out->back() != L'\\')
    *out += L'\\';
  return true;
}

}  // namespace

std::wstring LongPath(const std::wstring& path) {
  if (path.size() < kShortEnough) return path;
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3]))
    return path;  // already a device or long path
  std::wstring out;
  if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) {
    out = L"\\\\?\\" + path.substr(0, 2) + L"\\";
    // "C:\a\.\b/c", if long enough, would become "\\?\C:\a\b\c".
    return CleanComponents(path.substr(3), &out) ? out : path;
  }
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    // The two leading separators give way to the UNC prefix.
    out = L"\\\\?\\UNC\\";
    return CleanComponents(path.substr(2), &out) ? out : path;
  }
  return path;
}

}  // namespace platform
