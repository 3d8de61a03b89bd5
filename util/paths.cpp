#include "util/paths.h"

#include <shellapi.h>
#include <shlwapi.h>

#include "platform/fs.h"
#include "platform/long_path_win.h"

bool JoinPath(wchar_t* out, const wchar_t* dir, const wchar_t* name) {
  return CopyPath(out, dir) == kFormatOk && AppendPath(out, name);
}

bool AppendPath(wchar_t* path, const wchar_t* name) {
  while (*name == L'\\') ++name;
  size_t length = wcslen(path);
  const bool separator = length > 0 && path[length - 1] != L'\\' && *name != L'\0';
  const size_t name_length = wcslen(name);
  if (length + separator + name_length >= kPathChars) return false;
  if (separator) path[length++] = L'\\';
  wmemcpy(path + length, name, name_length + 1);
  return true;
}

bool FileExists(const wchar_t* path) { return platform::PathExists(path); }

bool RemoveLastPathComponent(wchar_t* path) {
  size_t length = wcslen(path);
  if (length == 3) return false;  // a drive root such as C:\ has no parent
  // One trailing separator is dropped first, so "C:\a\b\" loses "b" and becomes "C:\a", not
  // "C:\a\b".
  if (length > 0 && platform::IsPathSeparator(path[length - 1])) path[--length] = L'\0';
  while (length > 0 && !platform::IsPathSeparator(path[length - 1])) --length;
  if (length == 0) return false;
  path[length - 1] = L'\0';
  return true;
}

bool CreateParentDirectories(const wchar_t* file_path) {
  wchar_t parent[kPathChars];
  CopyPath(parent, file_path);
  if (!RemoveLastPathComponent(parent)) return false;
  return platform::MakeDirectories(parent);
}

bool GetDefaultLogDirectory(wchar_t* out_path) {
  DWORD n = GetModuleFileNameW(nullptr, out_path, kPathChars);
  if (n == 0 || n >= kPathChars) return false;
  if (!RemoveLastPathComponent(out_path)) return false;
  if (!AppendPath(out_path, L"User Data")) return false;
  platform::MakeDirectories(out_path);
  if (!AppendPath(out_path, L"log")) return false;
  platform::MakeDirectories(out_path);
  return true;
}

// With a null module this gives the name of the executable.
bool GetModuleLeafName(HMODULE module, wchar_t* out_name) {
  wchar_t full[kPathChars];
  DWORD n = GetModuleFileNameW(module, full, kPathChars);
  if (n == 0 || n >= kPathChars) return false;
  CopyPath(out_name, PathFindFileNameW(full));
  return out_name[0] != L'\0';
}

bool DeletePath(const wchar_t* path) {
  const std::wstring long_path = platform::LongPath(path);
  DWORD attributes = GetFileAttributesW(long_path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(long_path.c_str()) != FALSE;
    if (attributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(long_path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (DeleteFileW(long_path.c_str())) return true;
  }
  // The shell's delete takes a list ended by a second terminator.
  wchar_t from[kPathChars + 1] = {};
  CopyPath(from, path);
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from;
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_FILESONLY | FOF_NOERRORUI | FOF_NORECURSION;
  int result = SHFileOperationW(&op);
  if (op.fAnyOperationsAborted) return false;
  // 2: not found, 0x7C: invalid path, 0x402: the shell's answer to an invalid
  // source; a path that is not there counts as deleted.
  return result == 0 || result == 2 || result == 0x7C || result == 0x402;
}
