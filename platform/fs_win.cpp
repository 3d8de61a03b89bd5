#include "platform/fs.h"

#include <windows.h>
#include <shlobj.h>
#include <string.h>
#include <wchar.h>

#include <vector>

#include "platform/final_path_win.h"
#include "platform/long_path_win.h"
#include "platform/scoped_handle.h"
#include "platform/shell_prepare.h"

namespace platform {
namespace {

// Looked up once: Windows XP does not have it.
using FinalPathFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// Importing the function by name would keep the program from starting where kernel32 lacks it.
// kernel32 is already loaded in the process, so there is no module reference to take or release. A
// null result is remembered too.
FinalPathFunction FinalPathByHandle() {
  static const FinalPathFunction function = reinterpret_cast<FinalPathFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                             "GetFinalPathNameByHandleW")));
  return function;
}

// Roots lose their separator as well: "C:\" becomes "C:", which as a path means the current folder
// of that drive. The result is therefore for comparing with other trimmed paths, not for opening.
void TrimSeparators(std::wstring* path) {
  while (!path->empty() && IsPathSeparator(path->back())) path->pop_back();
}

}  // namespace

bool CanTellFinalPath() { return FinalPathByHandle() != nullptr; }

// Where GetFinalPathNameByHandleW gives no answer for a long path (Wine's
// stops at MAX_PATH, whatever the buffer), the name on the volume and the
// volume's serial number stand for it: the text is only ever compared, and
// two handles of one entry give the same.
std::wstring VolumeAndNameOf(HANDLE handle) {
  // GetFileInformationByHandleEx (Windows Vista on) with its FileNameInfo
  // class (2), which the XP headers of this build lack: a 4-byte length in
  // bytes, then the name.
  using NameFunction = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
  constexpr int kFileNameInfo = 2;
  static const NameFunction name_of = reinterpret_cast<NameFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                             "GetFileInformationByHandleEx")));
  BY_HANDLE_FILE_INFORMATION facts;
  if (name_of == nullptr || !GetFileInformationByHandle(handle, &facts)) return std::wstring();
  std::vector<wchar_t> buffer(2 + 32768);
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (!name_of(handle, kFileNameInfo, buffer.data(), size)) return std::wstring();
  DWORD length = 0;
  memcpy(&length, buffer.data(), sizeof(length));
  if (length > size - sizeof(length)) return std::wstring();
  wchar_t volume[32];
  swprintf(volume, 32, L"\\\\?\\volume-%08lx",
           static_cast<unsigned long>(facts.dwVolumeSerialNumber));
  return volume + std::wstring(buffer.data() + 2, length / sizeof(wchar_t));
}

std::wstring FinalPathOf(HANDLE handle) {
  FinalPathFunction final_path = FinalPathByHandle();
  if (final_path == nullptr) return std::wstring();
  // The final path may be longer than the path given (a link to a deep
  // folder, the "\\?\" form): the call tells the size it needs.
  std::wstring path(MAX_PATH, L'\0');
  DWORD n = final_path(handle, &path[0], static_cast<DWORD>(path.size()), 0);
  if (n >= path.size()) {
    path.resize(n + 1);
    n = final_path(handle, &path[0], static_cast<DWORD>(path.size()), 0);
  }
  if (n == 0 && GetLastError() == ERROR_MORE_DATA) return VolumeAndNameOf(handle);
  path.resize(n < path.size() ? n : 0);
  return path;
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::wstring& path) {
  DWORD a = GetFileAttributesW(LongPath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeDirectory(const std::wstring& path) {
  return CreateDirectoryW(LongPath(path).c_str(), nullptr);
}

bool ShellPrepareDirectory(const std::wstring& path) {
  // The shell takes no path from MAX_PATH on; Wine's cuts it there and
  // makes a folder of the cut name.
  if (path.size() >= MAX_PATH) return false;
  return SUCCEEDED(SHPathPrepareForWriteW(nullptr, nullptr, path.c_str(), SHPPFW_DIRCREATE));
}

PathKind InspectPath(const std::wstring& path) {
  // GetFileAttributesW describes a link itself, not what it points to; Wine
  // shows a Unix symbolic link in the prefix as a reparse point too.
  DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
}

bool ResolvePath(const std::wstring& path, std::wstring* resolved) {
  if (!CanTellFinalPath()) {
    *resolved = path;
    TrimSeparators(resolved);
    return true;
  }
  ScopedKernelHandle h(CreateFileW(LongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return false;
  *resolved = FinalPathOf(h.get());
  if (resolved->empty()) return false;
  TrimSeparators(resolved);
  return true;
}

bool SameResolvedPath(const std::wstring& a, const std::wstring& b) {
  return lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

bool RemoveEmptyDirectory(const std::wstring& path) {
  return RemoveDirectoryW(LongPath(path).c_str()) != FALSE;
}

bool RemoveFile(const std::wstring& path) {
  return DeleteFileW(LongPath(path).c_str()) != FALSE;
}

bool IsReadOnly(const std::wstring& path, bool* read_only) {
  DWORD a = GetFileAttributesW(LongPath(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  *read_only = (a & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

bool SetReadOnly(const std::wstring& path, bool read_only) {
  DWORD a = GetFileAttributesW(LongPath(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  a = read_only ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD{FILE_ATTRIBUTE_READONLY});
  return SetFileAttributesW(LongPath(path).c_str(), a) != FALSE;
}

void ClearReadOnly(const std::wstring& path) {
  const std::wstring long_path = LongPath(path);
  DWORD attributes = GetFileAttributesW(long_path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesW(long_path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
}

bool MoveReplacing(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(LongPath(from).c_str(), LongPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

bool FreeDiskSpace(const std::wstring& path, uint64_t* bytes) {
  ULARGE_INTEGER avail;
  if (!GetDiskFreeSpaceExW(LongPath(path).c_str(), &avail, nullptr, nullptr)) return false;
  *bytes = avail.QuadPart;
  return true;
}

bool FreeDiskSpaceForFile(const std::wstring& file_path, uint64_t* bytes) {
  if (file_path.size() < 2 || file_path[1] != L':') return false;
  wchar_t letter = file_path[0];
  if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
  if (letter < L'A' || letter > L'Z') return false;
  // The file's own folder, not its drive's root: a volume mounted in a
  // folder of the drive has space of its own.
  const size_t slash = file_path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) return FreeDiskSpace(file_path.substr(0, slash + 1), bytes);
  const wchar_t root[4] = {letter, L':', L'\\', L'\0'};
  return FreeDiskSpace(root, bytes);
}

uint32_t LastErrorCode() { return GetLastError(); }

std::wstring TempDirectory() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // n is the length without the terminator, 0 on failure, or the larger size needed when the
  // buffer is too small; 1 to MAX_PATH is the range to accept.
  if (n == 0 || n > MAX_PATH) return std::wstring();
  return std::wstring(buf, n);
}

wchar_t PathSeparator() { return L'\\'; }

bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace platform
