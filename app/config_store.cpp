#include "app/config_store.h"

#include <time.h>
#include <windows.h>

#include "app/check_schedule.h"
#include "util/file_util.h"

bool IsCheckDue(const wchar_t* config_path) {
  UINT stored = GetPrivateProfileIntW(L"update", L"lctime", 0, config_path);
  return IsCheckDueAt(stored, static_cast<int64_t>(_time64(nullptr)));
}

void WriteLastCheckTime(const wchar_t* config_path, int64_t now) {
  wchar_t text[100];
  FormatChars(text, 100, L"%d", StoredCheckTime(now));
  WritePrivateProfileStringW(L"update", L"lctime", text, config_path);
}

int ReadInstallFlag(const wchar_t* config_path) {
  return static_cast<int>(GetPrivateProfileIntW(L"main", L"inst_app", 0, config_path));
}
