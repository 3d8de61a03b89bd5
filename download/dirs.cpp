// Directory creation for the temporary download directory.
#include <string>

#include "download/engine.h"
#include "platform/fs.h"

#if defined(QB_HAVE_UTIL)
#include "util/file_util.h"
#endif

bool EngineCreateDirectoryTree(const wchar_t* path) {
#if defined(QB_HAVE_UTIL)
  wchar_t copy[kPathChars];
  size_t n = 0;
  for (; path[n] && n + 1 < sizeof(copy) / sizeof(copy[0]); ++n) copy[n] = path[n];
  copy[n] = L'\0';
  return CreateDirectoryTree(copy);
#else
  std::wstring p(path);
  while (p.size() > 1 && platform::IsPathSeparator(p.back())) p.pop_back();
  if (platform::IsDirectory(p)) return true;
  size_t cut = std::wstring::npos;
  for (size_t i = p.size(); i-- > 0;)
    if (platform::IsPathSeparator(p[i])) {
      cut = i;
      break;
    }
  if (cut == std::wstring::npos || cut == 0) return false;
  std::wstring parent = p.substr(0, cut);
  // C:\data is cut to C:, which on Windows means that drive's current directory; the added
  // backslash makes it the root.
  if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
  // Parents are made first, one level per call: for C:\a\b, a is made before b. The recursion ends
  // at a directory that exists or a path with no parent.
  if (!platform::IsDirectory(parent) && !EngineCreateDirectoryTree(parent.c_str())) return false;
  return platform::MakeDirectory(p);
#endif
}
