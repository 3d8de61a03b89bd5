#include "install/install_lock.h"

#include <sddl.h>

#include "util/elevation.h"

namespace {

// Administrators and the system may do anything with the lock; nobody else
// may even open it (a process that could would hold it and stop updates).
constexpr wchar_t kAdministratorsOnly[] = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";

std::wstring LockDescriptorText(InstallerRights rights) {
  std::wstring text = kAdministratorsOnly;
  if (rights == InstallerRights::User) {
    const std::wstring user = ProcessUserSid();
    if (!user.empty()) text += L"(A;;GA;;;" + user + L")";
  }
  return text;
}

}  // namespace

std::wstring InstallFolderIdentity(const std::wstring& app_dir) {
  // The folder itself, wherever the name leads: links on the way are
  // followed, as the install follows them to the same folder.
  platform::ScopedKernelHandle folder(
      CreateFileW(app_dir.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!folder || !GetFileInformationByHandle(folder.get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::wstring();
  wchar_t text[40];
  wsprintfW(text, L"%08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
            info.nFileIndexLow);
  return text;
}

std::wstring InstallLockName(const std::wstring& app_dir) {
  const std::wstring identity = InstallFolderIdentity(app_dir);
  return identity.empty() ? identity : L"Global\\qbupdate-install-" + identity;
}

InstallLock::InstallLock(const std::wstring& app_dir, InstallerRights rights) {
  const std::wstring name = InstallLockName(app_dir);
  no_folder_ = name.empty();
  if (no_folder_) return;
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          LockDescriptorText(rights).c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor,
          nullptr))
    return;
  // A lock another updater made with a list that leaves this process out
  // cannot be opened: it is held all the same.
  mutex_.reset(CreateMutexW(&attributes, FALSE, name.c_str()));
  LocalFree(attributes.lpSecurityDescriptor);
  if (!mutex_) return;
  DWORD waited = WaitForSingleObject(mutex_.get(), 0);
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

InstallLock::~InstallLock() {
  if (held_) ReleaseMutex(mutex_.get());
}
