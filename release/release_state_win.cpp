#include "release/release_state.h"

#include <windows.h>

#include "install/update_folder.h"
#include "platform/long_path_win.h"
#include "platform/scoped_handle.h"

namespace release {
namespace {

constexpr DWORD kMaxStateBytes = 64 * 1024;

}  // namespace

std::vector<ChannelRecord> LoadReleaseState(const std::wstring& app_dir) {
  std::vector<ChannelRecord> records;
  UpdateFolder folder(app_dir);
  if (!folder.IsUsable()) return records;
  platform::ScopedKernelHandle h(CreateFileW(
      platform::LongPath(folder.Join(kReleaseStateFileName)).c_str(), GENERIC_READ,
      FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return records;
  std::string text(kMaxStateBytes, '\0');
  DWORD got = 0;
  bool read = ReadFile(h.get(), &text[0], kMaxStateBytes, &got, nullptr) != FALSE;
  h.reset();
  text.resize(got);
  if (!read || !ParseReleaseState(text, &records)) records.clear();
  return records;
}

bool StoreReleaseState(const std::wstring& app_dir, const std::vector<ChannelRecord>& records) {
  UpdateFolder folder(app_dir);
  return folder.Prepare() && folder.WriteWhole(kReleaseStateFileName, FormatReleaseState(records));
}

}  // namespace release
