#include "download/temp_folder_record.h"

#include <stdint.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "download/download.h"
#include "platform/scoped_handle.h"

namespace temp_files {
namespace {

constexpr wchar_t kPrefix[] = L"qb-";
constexpr size_t kHexDigits = 32;

struct FolderId {
  uint32_t volume;
  uint32_t index_high;
  uint32_t index_low;
};

bool Identify(HANDLE handle, FolderId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  *id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// The last component is a name that CreateAndOpenRandomPrivateDirectory
// gives: the prefix and 128 random bits in small hexadecimal digits.
bool IsOurKindOfName(const std::wstring& path) {
  const size_t cut = path.find_last_of(L'\\');
  const std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
  const size_t prefix = wcslen(kPrefix);
  if (name.size() != prefix + kHexDigits || name.compare(0, prefix, kPrefix) != 0) return false;
  for (size_t i = prefix; i < name.size(); ++i)
    if (!iswxdigit(name[i]) || (name[i] >= L'A' && name[i] <= L'F')) return false;
  return true;
}

enum class Stale { Removed, Held, NotOurs };

Stale RemoveIfStale(const std::wstring& path, const FolderId& recorded) {
  if (!IsOurKindOfName(path)) return Stale::NotOurs;
  // Asking for delete access fails while a live run holds the folder. Then
  // it is held here without delete access, which the listing's own open
  // would not share, and nobody may write, rename or delete it meanwhile.
  // No run takes up an old folder, so none starts to use it between the
  // two opens.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  platform::ScopedKernelHandle probe(CreateFileW(path.c_str(), DELETE | SYNCHRONIZE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, flags, nullptr));
  if (!probe) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Stale::NotOurs
                                                                          : Stale::Held;
  }
  probe.reset();
  platform::ScopedKernelHandle folder(
      CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!folder) return Stale::Held;
  FolderId found;
  if (!Identify(folder.get(), &found) || found.volume != recorded.volume ||
      found.index_high != recorded.index_high || found.index_low != recorded.index_low)
    return Stale::NotOurs;
  // The runs make only files here.
  WIN32_FIND_DATAW entry;
  platform::ScopedFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &entry));
  if (find) {
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileW((path + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(find.get(), &entry));
  }
  find.reset();
  folder.reset();
  return RemoveDirectoryW(path.c_str()) ? Stale::Removed : Stale::Held;
}

// A run killed between making its folder and recording it leaves the
// folder empty and unrecorded. Such a folder of our kind of name in this
// user's temporary folder goes when it is an empty plain directory that no
// live run holds (a live run holds its own without delete sharing, from
// before it records it): RemoveDirectoryW removes nothing that is not empty.
unsigned RemoveUnrecordedEmptyFolders(const std::vector<std::wstring>& recorded) {
  wchar_t temp[kPathBufferChars];
  const DWORD n = GetTempPathW(kPathBufferChars, temp);
  if (n == 0 || n >= kPathBufferChars) return 0;
  std::wstring dir(temp, n);
  if (!dir.empty() && dir.back() == L'\\') dir.pop_back();
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW entry;
  platform::ScopedFindHandle find(FindFirstFileW((dir + L"\\" + kPrefix + L"*").c_str(), &entry));
  if (find) {
    do {
      const std::wstring path = dir + L"\\" + entry.cFileName;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsOurKindOfName(path))
        found.push_back(path);
    } while (FindNextFileW(find.get(), &entry));
  }
  find.reset();
  unsigned removed = 0;
  for (const std::wstring& path : found) {
    bool is_recorded = false;
    for (const std::wstring& r : recorded) is_recorded |= _wcsicmp(r.c_str(), path.c_str()) == 0;
    if (is_recorded) continue;
    platform::ScopedKernelHandle folder(
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                    FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FolderId id;
    if (!folder || !Identify(folder.get(), &id)) continue;
    folder.reset();
    removed += RemoveDirectoryW(path.c_str()) != FALSE;
  }
  return removed;
}

}  // namespace

bool RecordFolder(HANDLE folder, const wchar_t* path, HKEY root) {
  // The run's handle may not read attributes; while it holds the folder
  // (without delete sharing) the path names that very folder.
  if (folder == INVALID_HANDLE_VALUE) return false;
  platform::ScopedKernelHandle attributes(
      CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                  nullptr));
  FolderId id;
  platform::ScopedRegistryKey key;
  if (!attributes || !Identify(attributes.get(), &id) ||
      RegCreateKeyExW(root, kRecordKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      key.receive(), nullptr) != ERROR_SUCCESS)
    return false;
  return RegSetValueExW(key.get(), path, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&id),
                        sizeof(id)) == ERROR_SUCCESS;
}

void ForgetFolder(const wchar_t* path, HKEY root) {
  platform::ScopedRegistryKey key;
  if (RegOpenKeyExW(root, kRecordKey, 0, KEY_SET_VALUE, key.receive()) ==
      ERROR_SUCCESS)
    RegDeleteValueW(key.get(), path);
}

unsigned RemoveStaleFolders(HKEY root) {
  platform::ScopedRegistryKey key;
  if (RegOpenKeyExW(root, kRecordKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                    key.receive()) != ERROR_SUCCESS)
    return RemoveUnrecordedEmptyFolders({});
  // Read first, then changed: values deleted while they are enumerated
  // would make the enumeration skip others.
  std::vector<std::wstring> names;
  std::vector<FolderId> ids;
  std::vector<bool> well_formed;
  for (DWORD index = 0;; ++index) {
    wchar_t name[kPathBufferChars];
    DWORD name_chars = kPathBufferChars, type = 0;
    FolderId id = {};
    DWORD bytes = sizeof(id);
    const LONG result = RegEnumValueW(key.get(), index, name, &name_chars, nullptr, &type,
                                      reinterpret_cast<BYTE*>(&id), &bytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) break;
    names.emplace_back(name, name_chars);
    ids.push_back(id);
    well_formed.push_back(result == ERROR_SUCCESS && type == REG_BINARY && bytes == sizeof(id));
  }
  unsigned removed = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const Stale stale = well_formed[i] ? RemoveIfStale(names[i], ids[i]) : Stale::NotOurs;
    if (stale == Stale::Held) continue;
    removed += stale == Stale::Removed;
    RegDeleteValueW(key.get(), names[i].c_str());
  }
  return removed + RemoveUnrecordedEmptyFolders(names);
}

}  // namespace temp_files
