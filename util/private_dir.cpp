#include "util/private_dir.h"

#include <ntsecapi.h>

PrivateSecurity::PrivateSecurity() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                0, 0, 0, 0, 0, 0, &admins_) ||
      !AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0,
                                &system_))
    return;
  ACL* acl = reinterpret_cast<ACL*>(acl_);
  const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  ok_ = InitializeAcl(acl, sizeof(acl_), ACL_REVISION) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, admins_) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, system_) &&
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_ = {sizeof(attributes_), &descriptor_, FALSE};
}

PrivateSecurity::~PrivateSecurity() {
  if (admins_) FreeSid(admins_);
  if (system_) FreeSid(system_);
}

bool CreatePrivateDirectory(const wchar_t* path) {
  PrivateSecurity security;
  // CreateDirectoryW makes a new directory or fails: it never takes over
  // whatever is at the path, and it does not follow a link placed there.
  return security.ok() && CreateDirectoryW(path, security.attributes()) != FALSE;
}

bool CreateRandomPrivateDirectory(const wchar_t* parent, wchar_t* out_path) {
  unsigned char random[16];
  if (!RtlGenRandom(random, sizeof(random))) return false;
  static const wchar_t kHex[] = L"0123456789abcdef";
  wchar_t name[3 + 2 * sizeof(random) + 1] = L"qb-";
  for (size_t i = 0; i < sizeof(random); ++i) {
    name[3 + 2 * i] = kHex[random[i] >> 4];
    name[3 + 2 * i + 1] = kHex[random[i] & 15];
  }
  name[3 + 2 * sizeof(random)] = L'\0';
  return JoinPath(out_path, parent, name) && CreatePrivateDirectory(out_path);
}
