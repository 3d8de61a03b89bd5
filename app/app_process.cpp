#include "app/app_process.h"

#include <tlhelp32.h>

#include <string>

#include "platform/long_path_win.h"
#include "qbupdate/updater_contract.h"
#include "util/paths.h"

namespace {

using QueryImageNameFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);

// Full path of the process's image file; empty when it cannot be had.
std::wstring ImagePath(HANDLE process) {
  // Windows Vista and later; XP has the module walk below.
  static const QueryImageNameFn query = reinterpret_cast<QueryImageNameFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                             "QueryFullProcessImageNameW")));
  if (query != nullptr) {
    std::wstring path(kPathChars, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (!query(process, 0, &path[0], &length)) return std::wstring();
    path.resize(length);
    return path;
  }
  platform::ScopedKernelHandle modules(
      CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetProcessId(process)));
  if (!modules) return std::wstring();
  MODULEENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  // The first module is the image.
  return Module32FirstW(modules.get(), &entry) ? std::wstring(entry.szExePath) : std::wstring();
}

struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId& o) const {
    return volume == o.volume && high == o.high && low == o.low;
  }
};

// Identity of a file or folder: equal for every spelling of its path.
bool GetFileId(const std::wstring& path, FileId* id) {
  platform::ScopedKernelHandle handle(
      CreateFileW(platform::LongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  bool ok = GetFileInformationByHandle(handle.get(), &info) != FALSE;
  id->volume = info.dwVolumeSerialNumber;
  id->high = info.nFileIndexHigh;
  id->low = info.nFileIndexLow;
  return ok;
}

}  // namespace

platform::ScopedKernelHandle OpenApplicationProcess(HWND window, DWORD process_id,
                                                    const wchar_t* app_dir, DWORD access) {
  DWORD owner = 0;
  if (GetWindowThreadProcessId(window, &owner) == 0 || owner != process_id) return {};
  platform::ScopedKernelHandle process(
      OpenProcess(access | PROCESS_QUERY_INFORMATION, FALSE, process_id));
  if (!process) return {};
  wchar_t main_executable[kPathChars];
  FileId image, expected;
  if (JoinPath(main_executable, app_dir, qbupdate::kMainExecutable) &&
      GetFileId(ImagePath(process.get()), &image) && GetFileId(main_executable, &expected) &&
      image == expected)
    return process;
  return {};
}

bool IsApplicationWindow(HWND window, DWORD process_id, const wchar_t* app_dir) {
  return static_cast<bool>(OpenApplicationProcess(window, process_id, app_dir, 0));
}

bool IsImageInsideFolder(HANDLE process, const wchar_t* folder) {
  FileId target;
  if (!GetFileId(folder, &target)) return false;
  std::wstring path = ImagePath(process);
  // Each folder above the image, compared by identity with `folder`.
  for (size_t cut = path.find_last_of(L"\\/"); cut != std::wstring::npos && cut > 0;
       cut = path.find_last_of(L"\\/")) {
    // C:\App\bin\x.exe is tried as C:\App\bin, C:\App and then C:, where no separator is left and
    // the loop ends. An empty path never enters it.
    path.resize(cut);
    FileId id;
    // A bare "C:" means the current folder of that drive, so the root needs its backslash.
    if (GetFileId(path.size() == 2 ? path + L"\\" : path, &id) && id == target) return true;
  }
  return false;
}
