#include "app/config_store.h"

#include <time.h>
#include <windows.h>

#include "app/check_schedule.h"
#include "util/format.h"
#include "util/guarded_file.h"

bool IsCheckDue(const wchar_t* config_path) {
  UINT stored = GetPrivateProfileIntW(L"update", L"lctime", 0, config_path);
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
  return WritePrivateProfileStringW(L"update", L"lctime", text, config_path) != FALSE;
}

int ReadInstallFlag(const wchar_t* config_path) {
  return static_cast<int>(GetPrivateProfileIntW(L"main", L"inst_app", 0, config_path));
}
