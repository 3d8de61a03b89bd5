#include "util/private_dir.h"

#include <ntsecapi.h>
#include <sddl.h>
#include <winternl.h>

#include <string>

#include "platform/scoped_handle.h"
#include "util/elevation.h"
#include "util/native_calls.h"
#include "util/paths.h"

PrivateSecurity::PrivateSecurity() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                0, 0, 0, 0, 0, 0, &admins_) ||
      !AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                &system_))
    return;
  if (!ProcessIsElevated()) {
    const std::wstring user = ProcessUserSid();
    if (user.empty() || !ConvertStringSidToSidW(user.c_str(), &user_)) return;
  }
  ACL* acl = reinterpret_cast<ACL*>(acl_);
  const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  ok_ = InitializeAcl(acl, sizeof(acl_), ACL_REVISION) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, admins_) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system_) &&
        (user_ == nullptr ||
         AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, user_)) &&
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_ = {sizeof(attributes_), &descriptor_, FALSE};
}

PrivateSecurity::~PrivateSecurity() {
  if (admins_) FreeSid(admins_);
  if (system_) FreeSid(system_);
  if (user_) LocalFree(user_);
}

namespace {

using NtCreateFileFn = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                        LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);

}  // namespace

HANDLE CreateAndOpenPrivateDirectory(const wchar_t* path) {
  static const auto create = NtdllFunction<NtCreateFileFn>("NtCreateFile");
  if (!create) return INVALID_HANDLE_VALUE;
  PrivateSecurity security;
  std::wstring native;
  if (!security.ok() || !NativePath(path, &native)) return INVALID_HANDLE_VALUE;
  UNICODE_STRING name;
  name.Buffer = &native[0];
  // Length counts bytes without a terminator, and Buffer borrows native's storage, so native must
  // outlive the call. NativePath yields at most 265 characters, or 530 bytes, well within a
  // USHORT.
  name.Length = static_cast<USHORT>(native.size() * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr,
                             security.attributes()->lpSecurityDescriptor);
  IO_STATUS_BLOCK status = {};
  HANDLE handle = INVALID_HANDLE_VALUE;
  // FILE_CREATE makes a new directory or fails: it never takes over what is
  // at the path, a link included. The handle comes from the same call, so
  // nothing can take the new directory's place before it is held, and
  // without delete sharing nobody can move it while it is.
  const ULONG options =
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
  // SYNCHRONIZE is required by the synchronous option. FILE_LIST_DIRECTORY is read access, which
  // makes the handle count in sharing checks; with SYNCHRONIZE alone, the missing delete sharing
  // would not hold the directory in place.
  NTSTATUS result = create(&handle, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &status,
                           nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           FILE_CREATE, options, nullptr, 0);
  if (result < 0) {
    SetLastErrorFromStatus(result);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

bool CreatePrivateDirectory(const wchar_t* path) {
  return static_cast<bool>(platform::ScopedKernelHandle(CreateAndOpenPrivateDirectory(path)));
}

HANDLE CreateAndOpenRandomPrivateDirectory(const wchar_t* parent, wchar_t* out_path) {
  unsigned char random[16];
  if (!RtlGenRandom(random, sizeof(random))) return INVALID_HANDLE_VALUE;
  static const wchar_t kHex[] = L"0123456789abcdef";
  // Sixteen random bytes become 32 hex digits, so the name is 35 characters plus a terminator.
  // Byte 0x3f is written as "3f", high half first.
  wchar_t name[3 + 2 * sizeof(random) + 1] = L"qb-";
  for (size_t i = 0; i < sizeof(random); ++i) {
    name[3 + 2 * i] = kHex[random[i] >> 4];
    name[3 + 2 * i + 1] = kHex[random[i] & 15];
  }
  name[3 + 2 * sizeof(random)] = L'\0';
  if (!JoinPath(out_path, parent, name)) return INVALID_HANDLE_VALUE;
  // A name that is already taken fails without a second try, and out_path then still holds the
  // path that was attempted.
  return CreateAndOpenPrivateDirectory(out_path);
}

bool CreateRandomPrivateDirectory(const wchar_t* parent, wchar_t* out_path) {
  return static_cast<bool>(
      platform::ScopedKernelHandle(CreateAndOpenRandomPrivateDirectory(parent, out_path)));
}
