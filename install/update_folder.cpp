#include "install/update_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <vector>

#include "install/kept_release.h"
#include "platform/scoped_handle.h"
#include "util/elevation.h"
#include "util/log.h"
#include "util/private_dir.h"

namespace {

constexpr wchar_t kFolderName[] = L".update";
constexpr wchar_t kJournalAsideName[] = L"journal.set-aside";
constexpr DWORD kMaxJournalBytes = 64u << 20;

InstallerRights g_rights = InstallerRights::Administrator;

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

bool IsAdministratorsOrSystem(PSID sid) {
  return IsWellKnown(sid, WinBuiltinAdministratorsSid) || IsWellKnown(sid, WinLocalSystemSid);
}

// Deletes one entry by its name; a link is deleted itself. The read-only
// flag of a file is cleared first. What cannot go now is marked for the
// next restart when |at_restart|.
void DeleteEntry(const std::wstring& path, DWORD attributes, bool at_restart) {
  bool gone = false;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    gone = RemoveDirectoryW(path.c_str()) != FALSE;
  } else {
    if (attributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    gone = DeleteFileW(path.c_str()) != FALSE;
  }
  if (!gone && at_restart) MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void RemoveTreeMarking(const std::wstring& path, bool at_restart) {
  DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  // A link is removed itself; what it points to is left alone.
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    platform::ScopedFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &found));
    if (find) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") RemoveTreeMarking(path + L"\\" + name, at_restart);
      } while (FindNextFileW(find.get(), &found));
    }
  }
  DeleteEntry(path, a, at_restart);
}

// A name beside |path| that nothing else uses: |path| and a random suffix.
std::wstring RandomSibling(const std::wstring& path, const wchar_t* what) {
  unsigned char random[8];
  if (!RtlGenRandom(random, sizeof(random))) return std::wstring();
  std::wstring name = path + L"." + what + L"-";
  static const wchar_t kHex[] = L"0123456789abcdef";
  for (unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  return name;
}

}  // namespace

void SetInstallerRights(InstallerRights rights) { g_rights = rights; }
InstallerRights CurrentInstallerRights() { return g_rights; }

bool IsUpdateFolderDescriptorTrusted(PSECURITY_DESCRIPTOR descriptor, InstallerRights rights,
                                     PSID user) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) return false;
  const bool users_own = rights == InstallerRights::User && user != nullptr && EqualSid(owner, user);
  if (!IsAdministratorsOrSystem(owner) && !users_own) return false;
  // The user's own folder, for the user's own install: nothing to guard
  // against that the user could not do to the application itself.
  if (rights == InstallerRights::User) return true;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !(control & SE_DACL_PROTECTED) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
      dacl == nullptr)
    return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) ||
        header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !IsAdministratorsOrSystem(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart))
      return false;
  }
  return true;
}

void RemoveTree(const std::wstring& path) { RemoveTreeMarking(path, false); }

void RemoveTreeNowOrAtRestart(const std::wstring& path) {
  RemoveTreeMarking(path, g_rights == InstallerRights::Administrator);
}

UpdateFolder::UpdateFolder(const std::wstring& app_dir) : path_(app_dir) {
  if (!path_.empty() && path_.back() != L'\\' && path_.back() != L'/') path_ += L'\\';
  path_ += kFolderName;
}

UpdateFolder::State UpdateFolder::Inspect(std::string* why) const {
  const DWORD attributes = GetFileAttributesW(path_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return State::Missing;
    *why = "cannot be looked at";
    return State::Untrusted;
  }
  // By its name first: a link that the system follows even when asked not
  // to still shows as one here.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    *why = "a link";
    return State::Link;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *why = "a file";
    return State::Untrusted;
  }
  platform::ScopedKernelHandle folder(CreateFileW(
      path_.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!folder || !GetFileInformationByHandle(folder.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *why = "a link";
    return State::Link;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *why = "a file";
    return State::Untrusted;
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    *why = "its owner and access list cannot be read";
    return State::Untrusted;
  }
  PSID user = nullptr;
  const std::wstring user_text = ProcessUserSid();
  if (!user_text.empty()) ConvertStringSidToSidW(user_text.c_str(), &user);
  const bool trusted = IsUpdateFolderDescriptorTrusted(descriptor, g_rights, user);
  if (user != nullptr) LocalFree(user);
  LocalFree(descriptor);
  if (trusted) return State::Trusted;
  *why = "not the updater's: another owner or access list";
  return State::Untrusted;
}

bool UpdateFolder::IsUsable() const {
  std::string why;
  return Inspect(&why) == State::Trusted;
}

bool UpdateFolder::SetAsideUntrusted() const {
  std::string why;
  const State state = Inspect(&why);
  if (state == State::Missing || state == State::Trusted) return true;
  // Renamed by its own name, nothing inside opened, followed or deleted. A
  // link is left where it is: a rename may follow one (Wine's does).
  const std::wstring aside = RandomSibling(path_, L"set-aside");
  const bool moved = state != State::Link && !aside.empty() &&
                     MoveFileExW(path_.c_str(), aside.c_str(), 0);
  WriteLog(kLogLevelUpdate,
           moved ? "[update] Run Update...UPDATE FOLDER SET ASIDE: %s"
                 : "[update] Run Update...UPDATE FOLDER REFUSED: %s",
           why.c_str());
  return moved;
}

bool UpdateFolder::Prepare() const {
  if (!SetAsideUntrusted()) return false;
  if (CreatePrivateDirectory(path_.c_str())) return true;
  return IsUsable();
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
  platform::ScopedKernelHandle h(CreateFileW(draft.c_str(), GENERIC_WRITE, 0, nullptr,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return false;
  DWORD put = 0;
  bool written = WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                 put == text.size() && FlushFileBuffers(h.get());
  h.reset();
  if (written &&
      MoveFileExW(draft.c_str(), Join(name).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DeleteFileW(draft.c_str());
  return false;
}

bool UpdateFolder::ReadJournal(InstallJournal* journal) const {
  platform::ScopedKernelHandle h(CreateFileW(Join(kJournalName).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(h.get(), &size) && size.QuadPart > 0 && size.QuadPart <= kMaxJournalBytes;
  std::string text;
  if (ok) {
    text.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ok = ReadFile(h.get(), &text[0], static_cast<DWORD>(text.size()), &got, nullptr) &&
         got == text.size();
  }
  return ok && ParseInstallJournal(text, journal);
}

bool UpdateFolder::DeleteJournal() const { return DeleteFileW(Join(kJournalName).c_str()) != FALSE; }

bool UpdateFolder::SetJournalAside() const {
  return MoveFileExW(Join(kJournalName).c_str(), Join(kJournalAsideName).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

void UpdateFolder::RemoveLeftovers() const {
  if (!IsUsable()) return;
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  {
    platform::ScopedFindHandle find(FindFirstFileW(Join(L"*").c_str(), &found));
    if (!find) return;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L".." && lstrcmpiW(name.c_str(), kJournalName) != 0 &&
          lstrcmpiW(name.c_str(), kJournalAsideName) != 0 &&
          lstrcmpiW(name.c_str(), kPackageDownloadFolderName) != 0 &&
          lstrcmpiW(name.c_str(), kReleaseStateFileName) != 0 && !IsKeptReleaseName(*this, name))
        names.push_back(name);
    } while (FindNextFileW(find.get(), &found));
  }
  for (const std::wstring& name : names) RemoveTree(Join(name));
}
