/*
 * Asks Windows for the two facts behind the machine id; the first call that fails ends the read
 * with an empty string or false.
 */
#include <windows.h>
#include <sddl.h>

#include "mid/machine_id.h"

namespace mid {

std::wstring ReadComputerSid() {
  // Room for a 15-character NetBIOS name and its terminating null.
  wchar_t computer[16];
  DWORD computer_length = 16;
  if (!GetComputerNameW(computer, &computer_length)) return std::wstring();
  // SECURITY_MAX_SID_SIZE bytes hold any SID; no second try with more room.
  BYTE sid[68];
  DWORD sid_size = sizeof(sid);
  wchar_t domain[1000];
  DWORD domain_length = 1000;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, computer, sid, &sid_size, domain, &domain_length, &use))
    return std::wstring();
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text) || text == nullptr) return std::wstring();
  std::wstring result = text;
  // ConvertSidToStringSidW allocates the text with LocalAlloc, so it is copied first and then
  // freed here.
  LocalFree(text);
  return result;
}

bool ReadSystemVolumeSerial(uint32_t* serial) {
  if (serial == nullptr) return false;
  wchar_t root[MAX_PATH];
  UINT n = GetSystemDirectoryW(root, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  // Cuts the path after its first separator, so C:\Windows\system32 becomes C:\, keeping the
  // trailing backslash GetVolumeInformationW needs.
  for (UINT i = 0; i < n; ++i) {
    if (root[i] == L'\\' || root[i] == L'/') {
      root[i + 1] = L'\0';
      break;
    }
  }
  DWORD volume_serial = 0;
  if (!GetVolumeInformationW(root, nullptr, 0, &volume_serial, nullptr, nullptr, nullptr, 0))
    return false;
  *serial = volume_serial;
  return true;
}

}  // namespace mid
