#include "util/write_access.h"

#include <aclapi.h>

#include "platform/long_path_win.h"

namespace {

GENERIC_MAPPING FileMapping() {
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  return mapping;
}

}  // namespace

bool DescriptorLetsTokenChange(PSECURITY_DESCRIPTOR descriptor, HANDLE token, bool* writable) {
  // No list at all lets everyone do everything.
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return false;
  if (present && dacl == nullptr) {
    *writable = true;
    return true;
  }
  GENERIC_MAPPING mapping = FileMapping();
  // Each right asked for alone, as an open that wants just it would be
  // decided: the owner's implied rights count, and so does a deny entry
  // that comes before the grant.
  const ACCESS_MASK rights[] = {FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, FILE_DELETE_CHILD, WRITE_DAC,
                                WRITE_OWNER};
  bool any = false;
  for (ACCESS_MASK right : rights) {
    PRIVILEGE_SET privileges = {};
    DWORD privileges_size = sizeof(privileges);
    DWORD granted = 0;
    BOOL status = FALSE;
    if (!AccessCheck(descriptor, token, right, &mapping, &privileges, &privileges_size, &granted,
                     &status))
      return false;
    any = any || (status && (granted & right) != 0);
  }
  *writable = any;
  return true;
}

platform::ScopedKernelHandle UserTokenWithoutElevation() {
  platform::ScopedKernelHandle process_token, token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY,
                        process_token.receive()))
    return token;
  // An elevated administrator's process is linked to the same user's token
  // as it was before the consent, which is what the user can do unprompted.
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  TOKEN_LINKED_TOKEN linked = {};
  if (GetTokenInformation(process_token.get(), TokenElevationType, &type, sizeof(type), &size) &&
      type == TokenElevationTypeFull &&
      GetTokenInformation(process_token.get(), TokenLinkedToken, &linked, sizeof(linked), &size)) {
    token.reset(linked.LinkedToken);
    return token;
  }
  if (!DuplicateToken(process_token.get(), SecurityIdentification, token.receive())) token.reset();
  return token;
}

bool FolderIsWritableByUser(const std::wstring& path, bool* writable) {
  platform::ScopedKernelHandle folder(
      CreateFileW(platform::LongPath(path).c_str(), READ_CONTROL,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                          DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  platform::ScopedKernelHandle token = UserTokenWithoutElevation();
  const bool decided = token && DescriptorLetsTokenChange(descriptor, token.get(), writable);
  LocalFree(descriptor);
  return decided;
}
