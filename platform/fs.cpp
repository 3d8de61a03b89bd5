// What the Windows and POSIX sides of the path functions share: making a
// directory chain.
#include "platform/fs.h"

#include "platform/shell_prepare.h"

namespace platform {
namespace {

bool MakeMissingLevels(const std::wstring& path) {
  if (IsDirectory(path)) return true;
  size_t end = path.size();
  while (end > 0 && IsPathSeparator(path[end - 1])) --end;
  size_t cut = end;
  while (cut > 0 && !IsPathSeparator(path[cut - 1])) --cut;
  if (cut > 0) {
    // The parent, without the separators before the last component; a root
    // ("/", "C:\" or the start of "\\server") keeps its own.
    size_t parent_end = cut;
    while (parent_end > 1 && IsPathSeparator(path[parent_end - 1]) && path[parent_end - 2] != L':')
      --parent_end;
    if (!MakeMissingLevels(path.substr(0, parent_end))) return false;
  }
  // Someone else may make it meanwhile: a directory there is what we want.
  return MakeDirectory(path) || IsDirectory(path);
}

}  // namespace

bool MakeDirectories(const std::wstring& path, DirectoryCreation how) {
  if (how == DirectoryCreation::Levels) return MakeMissingLevels(path);
  if (ShellPrepareDirectory(path)) return true;
  // The shell takes no path from MAX_PATH on; the levels do.
  return MakeMissingLevels(path) || ShellPrepareDirectory(path);
}

}  // namespace platform
