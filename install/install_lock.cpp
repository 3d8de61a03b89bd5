#include "install/install_lock.h"

#include <sddl.h>

#include <memory>

namespace {

// Administrators and the system may do anything with the lock; nobody else
// may even open it (a process that could would hold it and stop updates).
constexpr wchar_t kAdministratorsOnly[] = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";

// The string form of the process's user SID; empty when it cannot be read.
std::wstring ProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  std::wstring text;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size != 0 ? size : 1]);
  wchar_t* sid = nullptr;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

std::wstring LockDescriptorText(LockAccess access) {
  std::wstring text = kAdministratorsOnly;
  if (access == LockAccess::AlsoTheUser) {
    const std::wstring user = ProcessUserSid();
    if (!user.empty()) text += L"(A;;GA;;;" + user + L")";
  }
  return text;
}

}  // namespace

std::wstring InstallLockName(const std::wstring& app_dir) {
  // The folder itself, wherever the name leads: links on the way are
  // followed, as the install follows them to the same folder.
  HANDLE folder = CreateFileW(app_dir.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return std::wstring();
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(folder, &info) &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(folder);
  if (!known) return std::wstring();
  wchar_t name[80];
  wsprintfW(name, L"Global\\qbupdate-install-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
            info.nFileIndexHigh, info.nFileIndexLow);
  return name;
}

InstallLock::InstallLock(const std::wstring& app_dir, LockAccess access) {
  const std::wstring name = InstallLockName(app_dir);
  no_folder_ = name.empty();
  if (no_folder_) return;
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          LockDescriptorText(access).c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor,
          nullptr))
    return;
  // A lock another updater made with a list that leaves this process out
  // cannot be opened: it is held all the same.
  mutex_ = CreateMutexW(&attributes, FALSE, name.c_str());
  LocalFree(attributes.lpSecurityDescriptor);
  if (mutex_ == nullptr) return;
  DWORD waited = WaitForSingleObject(mutex_, 0);
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

InstallLock::~InstallLock() {
  if (held_) ReleaseMutex(mutex_);
  if (mutex_ != nullptr) CloseHandle(mutex_);
}
