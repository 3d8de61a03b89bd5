#include "release/release_state.h"

#include <windows.h>

#include "install/update_folder.h"

namespace release {
namespace {

constexpr DWORD kMaxStateBytes = 64 * 1024;

}  // namespace

std::vector<ChannelRecord> LoadReleaseState(const std::wstring& app_dir) {
  std::vector<ChannelRecord> records;
  UpdateFolder folder(app_dir);
  if (!folder.IsUsable()) return records;
  HANDLE h = CreateFileW(folder.Join(kReleaseStateFileName).c_str(), GENERIC_READ, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return records;
  std::string text(kMaxStateBytes, '\0');
  DWORD got = 0;
  bool read = ReadFile(h, &text[0], kMaxStateBytes, &got, nullptr) != FALSE;
  CloseHandle(h);
  text.resize(got);
  if (!read || !ParseReleaseState(text, &records)) records.clear();
  return records;
}

bool StoreReleaseState(const std::wstring& app_dir, const std::vector<ChannelRecord>& records) {
  UpdateFolder folder(app_dir);
  if (!folder.Prepare()) return false;
  const std::string text = FormatReleaseState(records);
  const std::wstring draft = folder.Join(std::wstring(kReleaseStateFileName) + L".new");
  HANDLE h = CreateFileW(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool written = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                 put == text.size() && FlushFileBuffers(h);
  CloseHandle(h);
  if (written && MoveFileExW(draft.c_str(), folder.Join(kReleaseStateFileName).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DeleteFileW(draft.c_str());
  return false;
}

}  // namespace release
