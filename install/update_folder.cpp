#include "install/update_folder.h"

#include <windows.h>

#include <vector>

#include "util/private_dir.h"

namespace {

constexpr wchar_t kFolderName[] = L".update";
constexpr wchar_t kJournalName[] = L"journal";
constexpr DWORD kMaxJournalBytes = 64u << 20;

bool IsPlainDirectory(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
         !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

void DeleteNowOrAtRestart(const std::wstring& path, bool directory) {
  if (!directory) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(path.c_str(), a & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  bool gone = directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!gone) MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace

void RemoveTreeNowOrAtRestart(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  // A link is removed itself; what it points to is left alone.
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") RemoveTreeNowOrAtRestart(path + L"\\" + name);
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
  }
  DeleteNowOrAtRestart(path, (a & FILE_ATTRIBUTE_DIRECTORY) != 0);
}

UpdateFolder::UpdateFolder(const std::wstring& app_dir) : path_(app_dir) {
  if (!path_.empty() && path_.back() != L'\\' && path_.back() != L'/') path_ += L'\\';
  path_ += kFolderName;
}

bool UpdateFolder::IsUsable() const { return IsPlainDirectory(path_); }

bool UpdateFolder::Prepare() const {
  if (CreatePrivateDirectory(path_.c_str())) return true;
  return IsPlainDirectory(path_);
}

bool UpdateFolder::MakeWorkFolder(std::wstring* name) const {
  wchar_t made[kPathChars];
  if (!CreateRandomPrivateDirectory(path_.c_str(), made)) return false;
  std::wstring full = made;
  size_t cut = full.find_last_of(L'\\');
  *name = cut == std::wstring::npos ? full : full.substr(cut + 1);
  return true;
}

bool UpdateFolder::HasJournal() const {
  return GetFileAttributesW(Join(kJournalName).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool UpdateFolder::WriteJournal(const InstallJournal& journal) const {
  return WriteWhole(kJournalName, FormatInstallJournal(journal));
}

bool UpdateFolder::WriteWhole(const std::wstring& name, const std::string& text) const {
  const std::wstring draft = Join(name + L".new");
  HANDLE h = CreateFileW(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool written = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                 put == text.size() && FlushFileBuffers(h);
  CloseHandle(h);
  if (written &&
      MoveFileExW(draft.c_str(), Join(name).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DeleteFileW(draft.c_str());
  return false;
}

bool UpdateFolder::ReadJournal(InstallJournal* journal) const {
  HANDLE h = CreateFileW(Join(kJournalName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart > 0 && size.QuadPart <= kMaxJournalBytes;
  std::string text;
  if (ok) {
    text.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ok = ReadFile(h, &text[0], static_cast<DWORD>(text.size()), &got, nullptr) &&
         got == text.size();
  }
  CloseHandle(h);
  return ok && ParseInstallJournal(text, journal);
}

bool UpdateFolder::DeleteJournal() const { return DeleteFileW(Join(kJournalName).c_str()) != FALSE; }

void UpdateFolder::RemoveLeftovers() const {
  if (!IsPlainDirectory(path_)) return;
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(Join(L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L".." && lstrcmpiW(name.c_str(), kJournalName) != 0 &&
        lstrcmpiW(name.c_str(), kPackageDownloadFolderName) != 0 &&
        lstrcmpiW(name.c_str(), kReleaseStateFileName) != 0)
      names.push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  for (const std::wstring& name : names) RemoveTreeNowOrAtRestart(Join(name));
}
