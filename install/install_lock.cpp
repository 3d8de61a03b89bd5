#include "install/install_lock.h"

#include <sddl.h>

#include "util/elevation.h"

namespace {

// The private namespace of the locks (Windows Vista and later): its name
// is bound to a SID that its maker must have in its token, so a process
// without that SID (a user's, for the Administrators' namespace) can neither
// make it first nor open it, and no name inside can be taken before the
// updater takes it. Found at run time: Windows XP has none, and Wine's
// calls are stubs; there the lock's name is a global one with the access
// list below, which a process of the user can take first.
constexpr wchar_t kNamespacePrefix[] = L"qbupdate";

using CreateBoundaryFn = HANDLE(WINAPI*)(const wchar_t*, ULONG);
using AddSidFn = BOOL(WINAPI*)(HANDLE*, PSID);
using DeleteBoundaryFn = void(WINAPI*)(HANDLE);
using CreateNamespaceFn = HANDLE(WINAPI*)(SECURITY_ATTRIBUTES*, void*, const wchar_t*);
using OpenNamespaceFn = HANDLE(WINAPI*)(void*, const wchar_t*);

template <class Fn>
Fn Kernel32Function(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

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

std::wstring LockBoundarySid(InstallerRights rights) {
  return rights == InstallerRights::User ? ProcessUserSid() : std::wstring(L"BA");
}

void LockNamespaceTraits::Close(HANDLE h) noexcept {
  using CloseFn = BOOLEAN(WINAPI*)(HANDLE, ULONG);
  static const auto close = Kernel32Function<CloseFn>("ClosePrivateNamespace");
  if (close) close(h, 0);
}

ScopedLockNamespace OpenLockNamespace(InstallerRights rights, bool* refused) {
  static const auto create_boundary = Kernel32Function<CreateBoundaryFn>("CreateBoundaryDescriptorW");
  static const auto add_sid = Kernel32Function<AddSidFn>("AddSIDToBoundaryDescriptor");
  static const auto delete_boundary = Kernel32Function<DeleteBoundaryFn>("DeleteBoundaryDescriptor");
  static const auto create = Kernel32Function<CreateNamespaceFn>("CreatePrivateNamespaceW");
  static const auto open = Kernel32Function<OpenNamespaceFn>("OpenPrivateNamespaceW");
  *refused = false;
  if (!create_boundary || !add_sid || !delete_boundary || !create || !open) return {};
  const std::wstring sid_text = LockBoundarySid(rights);
  PSID sid = nullptr;
  if (sid_text.empty() || !ConvertStringSidToSidW(sid_text.c_str(), &sid)) return {};
  HANDLE boundary = create_boundary(kNamespacePrefix, 0);
  ScopedLockNamespace space;
  if (boundary != nullptr && add_sid(&boundary, sid)) {
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, FALSE};
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
            LockDescriptorText(rights).c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor,
            nullptr)) {
      space.reset(create(&attributes, boundary, kNamespacePrefix));
      // Made by another updater of the same rights: opened, or refused.
      if (!space && GetLastError() == ERROR_ALREADY_EXISTS) {
        space.reset(open(boundary, kNamespacePrefix));
        *refused = !space;
      }
      LocalFree(attributes.lpSecurityDescriptor);
    }
  }
  if (boundary != nullptr) delete_boundary(boundary);
  LocalFree(sid);
  return space;
}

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
  const std::wstring identity = InstallFolderIdentity(app_dir);
  no_folder_ = identity.empty();
  if (no_folder_) return;
  bool refused = false;
  namespace_ = OpenLockNamespace(rights, &refused);
  if (refused) return;  // another updater's namespace that this process may not enter
  const std::wstring name = namespace_ ? std::wstring(kNamespacePrefix) + L"\\install-" + identity
                                       : InstallLockName(app_dir);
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
