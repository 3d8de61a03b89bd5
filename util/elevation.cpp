/*
 * Answers questions about the process's rights and user from its own token. ProcessRecordRoot
 * follows ProcessIsElevated, so a token that cannot be opened counts as not elevated and leads to
 * HKEY_CURRENT_USER.
 */
#include "util/elevation.h"

#include <windows.h>
#include <sddl.h>

#include <memory>

#include "platform/scoped_handle.h"

HKEY ProcessRecordRoot() { return ProcessIsElevated() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

bool ProcessIsElevated() {
  platform::ScopedKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  bool elevated = false;
  if (GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
    elevated = elevation.TokenIsElevated != 0;
  } else {
    // Windows XP knows no elevation: the token has its groups or not.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    BOOL member = FALSE;
    if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                 0, 0, 0, 0, 0, &admins)) {
      // A null token makes the system test the calling thread's own identity. Only an enabled
      // group counts, so both the call and |member| must be true.
      elevated = CheckTokenMembership(nullptr, admins, &member) && member;
      FreeSid(admins);
    }
  }
  return elevated;
}

std::wstring ProcessUserSid() {
  platform::ScopedKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return std::wstring();
  DWORD size = 0;
  // This call is meant to fail: it only reports the size needed, as a SID varies in length.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return std::wstring();
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  wchar_t* sid = nullptr;
  // The SID lies inside |buffer|, which must outlive the conversion.
  if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid))
    return std::wstring();
  // Copied first, because the system's string must be released with LocalFree.
  std::wstring text = sid;
  LocalFree(sid);
  return text;
}
