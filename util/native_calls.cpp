#include "util/native_calls.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "util/format.h"

namespace {

// The rename request of NtSetInformationFile: the new name follows the
// fixed part.
struct RenameInformation {
  BOOLEAN replace_if_exists;
  HANDLE root_directory;
  ULONG name_bytes;
  WCHAR name[1];
};
constexpr ULONG kFileRenameInformation = 10;

using SetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);

}  // namespace

void SetLastErrorFromStatus(LONG status) {
  static const auto to_error = NtdllFunction<StatusToErrorFn>("RtlNtStatusToDosError");
  SetLastError(to_error ? to_error(status) : ERROR_GEN_FAILURE);
}

bool NativePath(const wchar_t* path, std::wstring* out) {
  wchar_t full[kPathChars];
  DWORD n = GetFullPathNameW(path, kPathChars, full, nullptr);
  // When the buffer is too small the call returns the size it needs, so a large n means full holds
  // no usable path.
  if (n == 0 || n >= kPathChars) return false;
  std::wstring text = full;
  // The "\\?\" test must come first, because such a path also begins with "\\".
  if (text.compare(0, 4, L"\\\\?\\") == 0)
    *out = L"\\??\\" + text.substr(4);
  else if (text.compare(0, 2, L"\\\\") == 0)
    *out = L"\\??\\UNC\\" + text.substr(2);
  else
    *out = L"\\??\\" + text;
  return true;
}

bool RenameOpenFileRelative(HANDLE file, HANDLE root, const std::wstring& name, bool replace) {
  static const auto set_information = NtdllFunction<SetInformationFileFn>("NtSetInformationFile");
  if (!set_information) return false;
  const size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(
      std::max(sizeof(RenameInformation), offsetof(RenameInformation, name) + name_bytes));
  RenameInformation* request = reinterpret_cast<RenameInformation*>(buffer.data());
  request->replace_if_exists = replace ? TRUE : FALSE;
  request->root_directory = root;
  request->name_bytes = static_cast<ULONG>(name_bytes);
  memcpy(request->name, name.data(), name_bytes);
  IO_STATUS_BLOCK status = {};
  NTSTATUS result = set_information(file, &status, request, static_cast<ULONG>(buffer.size()),
                                    kFileRenameInformation);
  if (result < 0) {
    SetLastErrorFromStatus(result);
    return false;
  }
  return true;
}

bool RenameOpenFile(HANDLE file, const wchar_t* to) {
  std::wstring native;
  return NativePath(to, &native) && RenameOpenFileRelative(file, nullptr, native, false);
}
