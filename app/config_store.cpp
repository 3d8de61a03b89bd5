#include "app/config_store.h"

#include <time.h>
#include <windows.h>

#include <string>

#include "app/check_schedule.h"
#include "platform/long_path_win.h"
#include "util/format.h"
#include "util/guarded_file.h"

namespace {

// The profile functions take no path from MAX_PATH on (Wine's not in the
// "\\?\" form either): a deeper store is named by its short path, where
// the volume keeps short names, and by its own path where that is no
// shorter than MAX_PATH.
std::wstring ProfilePath(const wchar_t* config_path) {
  const std::wstring path = config_path;
  if (path.size() < MAX_PATH) return path;
  std::wstring shorter(path.size() + 8, L'\0');
  const DWORD n = GetShortPathNameW(platform::LongPath(path).c_str(), &shorter[0],
                                    static_cast<DWORD>(shorter.size()));
  if (n == 0 || n >= shorter.size()) return path;
  shorter.resize(n);
  if (shorter.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    shorter.replace(0, 8, L"\\\\");
  else if (shorter.compare(0, 4, L"\\\\?\\") == 0)
    shorter.erase(0, 4);
  return shorter.size() < MAX_PATH ? shorter : path;
}

}  // namespace

bool IsCheckDue(const wchar_t* config_path) {
  UINT stored = GetPrivateProfileIntW(L"update", L"lctime", 0, ProfilePath(config_path).c_str());
  return IsCheckDueAt(stored, static_cast<int64_t>(_time64(nullptr)));
}

bool WriteLastCheckTime(const wchar_t* config_path, int64_t now) {
  wchar_t text[100];
  FormatChars(text, 100, L"%d", StoredCheckTime(now));
  // The INI functions open the file by its path; holding it pinned keeps it
  // the checked plain file until they are done.
  GuardedFile pinned;
  if (pinned.Open(config_path, kUserDataLevels, 0, OPEN_ALWAYS) != GuardedOpen::Opened)
    return false;
  return WritePrivateProfileStringW(L"update", L"lctime", text,
                                    ProfilePath(config_path).c_str()) != FALSE;
}

int ReadInstallFlag(const wchar_t* config_path) {
  return static_cast<int>(
      GetPrivateProfileIntW(L"main", L"inst_app", 0, ProfilePath(config_path).c_str()));
}
