/*
 * Keeps the per-channel records on Windows in one of two places: a binary value under
 * HKEY_CURRENT_USER or a file in the update folder. Loading and storing both ask ReleaseStatePlace
 * first, so a process reads back the place it writes to. Either place holds the text
 * FormatReleaseState makes, and ParseReleaseState judges it on the way in. A load that fails at
 * any step yields an empty vector, so a caller cannot tell a failure from a first run.
 */
#include "release/release_state.h"

#include <windows.h>

#include "install/install_lock.h"
#include "install/update_folder.h"
#include "platform/long_path_win.h"
#include "platform/scoped_handle.h"
#include "util/elevation.h"

namespace release {
namespace {

// Bounds both reads. StoreUserState refuses a longer text because LoadUserState could not read it
// back; a longer file is cut at this size and left to the parser to judge.
constexpr DWORD kMaxStateBytes = 64 * 1024;

// Whatever the parser had added before it failed is dropped, so a damaged text counts as no
// records rather than as some of them.
void ParseOrClear(const std::string& text, std::vector<ChannelRecord>* records) {
  if (!ParseReleaseState(text, records)) records->clear();
}

std::vector<ChannelRecord> LoadUserState(const std::wstring& app_dir) {
  std::vector<ChannelRecord> records;
  const std::wstring name = UserStateValueName(app_dir);
  platform::ScopedRegistryKey key;
  if (name.empty() ||
      RegOpenKeyExW(HKEY_CURRENT_USER, kUserStateKey, 0, KEY_QUERY_VALUE, key.receive()) !=
          ERROR_SUCCESS)
    return records;
  // The API writes straight into the string, so it needs its full size beforehand. A value larger
  // than that makes the query fail and reads as no records.
  std::string text(kMaxStateBytes, '\0');
  DWORD type = 0, bytes = kMaxStateBytes;
  if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&text[0]),
                       &bytes) != ERROR_SUCCESS ||
      type != REG_BINARY)
    return records;
  // The query has set |bytes| to the value's real length; without the cut the zero padding would
  // reach the strict parser.
  text.resize(bytes);
  ParseOrClear(text, &records);
  return records;
}

bool StoreUserState(const std::wstring& app_dir, const std::string& text) {
  const std::wstring name = UserStateValueName(app_dir);
  platform::ScopedRegistryKey key;
  if (name.empty() || text.size() > kMaxStateBytes ||
      RegCreateKeyExW(HKEY_CURRENT_USER, kUserStateKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      key.receive(), nullptr) != ERROR_SUCCESS)
    return false;
  const bool stored = RegSetValueExW(key.get(), name.c_str(), 0, REG_BINARY,
                                     reinterpret_cast<const BYTE*>(text.data()),
                                     static_cast<DWORD>(text.size())) == ERROR_SUCCESS;
  // The flush forces the key to disk before success is reported. It runs even when the set failed,
  // and both must succeed.
  return RegFlushKey(key.get()) == ERROR_SUCCESS && stored;
}

std::vector<ChannelRecord> LoadFolderState(const std::wstring& app_dir) {
  std::vector<ChannelRecord> records;
  UpdateFolder folder(app_dir);
  if (!folder.IsUsable()) return records;
  // With FILE_FLAG_OPEN_REPARSE_POINT a link at this name is opened itself and not followed to a
  // target elsewhere.
  platform::ScopedKernelHandle h(CreateFileW(
      platform::LongPath(folder.Join(kReleaseStateFileName)).c_str(), GENERIC_READ,
      FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return records;
  std::string text(kMaxStateBytes, '\0');
  DWORD got = 0;
  bool read = ReadFile(h.get(), &text[0], kMaxStateBytes, &got, nullptr) != FALSE;
  h.reset();
  text.resize(got);
  if (read) ParseOrClear(text, &records);
  return records;
}

}  // namespace

StatePlace ReleaseStatePlace() {
  // The update folder is chosen only when both conditions hold: an install with other than User
  // rights, and an elevated process.
  return CurrentInstallerRights() == InstallerRights::User || !ProcessIsElevated()
             ? StatePlace::kUsersOwn
             : StatePlace::kUpdateFolder;
}

std::wstring UserStateValueName(const std::wstring& app_dir) { return InstallFolderIdentity(app_dir); }

std::vector<ChannelRecord> LoadReleaseStateFrom(StatePlace place, const std::wstring& app_dir) {
  return place == StatePlace::kUsersOwn ? LoadUserState(app_dir) : LoadFolderState(app_dir);
}

bool ForgetUserReleaseState(const std::wstring& app_dir) {
  const std::wstring name = UserStateValueName(app_dir);
  platform::ScopedRegistryKey key;
  const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, kUserStateKey, 0, KEY_SET_VALUE, key.receive());
  // No key means no folder has a value, so there is nothing to forget. This stands before the test
  // of the name so that it succeeds even when the folder can no longer be opened.
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (name.empty() || opened != ERROR_SUCCESS) return false;
  const LONG deleted = RegDeleteValueW(key.get(), name.c_str());
  return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
}

std::vector<ChannelRecord> LoadReleaseState(const std::wstring& app_dir) {
  return LoadReleaseStateFrom(ReleaseStatePlace(), app_dir);
}

bool StoreReleaseState(const std::wstring& app_dir, const std::vector<ChannelRecord>& records) {
  if (ReleaseStatePlace() == StatePlace::kUsersOwn)
    return StoreUserState(app_dir, FormatReleaseState(records));
  // Prepare must succeed before the write is tried; the short circuit keeps that order.
  UpdateFolder folder(app_dir);
  return folder.Prepare() && folder.WriteWhole(kReleaseStateFileName, FormatReleaseState(records));
}

}  // namespace release
