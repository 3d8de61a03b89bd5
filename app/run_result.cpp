#include "app/run_result.h"

#include <windows.h>

#include <string>

#include "util/guarded_file.h"

bool WriteUpdateResult(const wchar_t* app_dir, const qbupdate::UpdateResult& result) {
  std::wstring path = app_dir;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += qbupdate::kUpdateResultPath;
  GuardedFile file;
  if (file.Open(path.c_str(), kUserDataLevels, GENERIC_WRITE, OPEN_ALWAYS) != GuardedOpen::Opened)
    return false;
  // A reader meanwhile sees a short record, which the contract's reader
  // refuses as none.
  return file.Replace(qbupdate::FormatUpdateResult(result));
}
