#include "install/update_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <vector>

#include "install/kept_release.h"
#include "platform/long_path_win.h"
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

// Marks |path| for deletion at the next restart of Windows.
void DeleteAtRestart(const std::wstring& path) {
  MoveFileExW(platform::LongPath(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// Deletes the entry |name| of |parent| (listed with |attributes|) and all
// below it, through handles only: a folder is held while it is emptied, so
// it cannot be swapped for a link meanwhile, and one that another run holds
// is skipped. A link is deleted itself, never followed. What cannot go now
// is marked for the next restart when |at_restart| (|path| is its name).
void RemoveEntry(const HeldFolder& parent, const std::wstring& name, DWORD attributes,
                 const std::wstring& path, bool at_restart) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Where the system hands over the link's target instead (Wine, for a
    // host link), nothing is deleted.
    platform::ScopedKernelHandle link = parent.OpenLink(name, DELETE);
    if (link) DeleteOpen(link.get());
    return;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    HeldFolder folder = parent.OpenFolder(name, true);
    if (!folder) return;  // a link by now, or held by a live run
    std::vector<HeldFolder::Entry> entries;
    folder.List(&entries);
    for (const HeldFolder::Entry& entry : entries)
      RemoveEntry(folder, entry.name, entry.attributes, path + L"\\" + entry.name, at_restart);
    if (!DeleteOpen(folder.get()) && at_restart) DeleteAtRestart(path);
    return;
  }
  platform::ScopedKernelHandle file =
      parent.OpenToMove(name, DELETE | FILE_WRITE_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if ((!file || !DeleteOpen(file.get())) && at_restart) DeleteAtRestart(path);
}

// The same for the entry at the full |path|, whatever it is.
void RemovePath(const std::wstring& path, bool at_restart) {
  std::wstring trimmed = path;
  while (!trimmed.empty() && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
  const size_t cut = trimmed.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return;
  HeldFolder parent = HeldFolder::Open(trimmed.substr(0, cut));
  const std::wstring name = trimmed.substr(cut + 1);
  std::vector<HeldFolder::Entry> entries;
  if (!parent || !parent.List(&entries)) return;
  for (const HeldFolder::Entry& entry : entries) {
    if (lstrcmpiW(entry.name.c_str(), name.c_str()) == 0)
      RemoveEntry(parent, entry.name, entry.attributes, trimmed, at_restart);
  }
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

void RemoveTree(const std::wstring& path) { RemovePath(path, false); }

void RemoveTreeNowOrAtRestart(const std::wstring& path) {
  RemovePath(path, g_rights == InstallerRights::Administrator);
}

UpdateFolder::UpdateFolder(const std::wstring& app_dir) : path_(app_dir) {
  if (!path_.empty() && path_.back() != L'\\' && path_.back() != L'/') path_ += L'\\';
  path_ += kFolderName;
}

UpdateFolder::State UpdateFolder::Inspect(std::string* why) const {
  held_.Close();
  const DWORD attributes = GetFileAttributesW(platform::LongPath(path_).c_str());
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
  // Held from here on: what is judged below is what the run then uses.
  HeldFolder folder = HeldFolder::Open(path_);
  if (!folder) {
    const DWORD error = GetLastError();
    if (error == ERROR_DIRECTORY) {
      *why = "a file";
      return State::Untrusted;
    }
    *why = "a link";
    return State::Link;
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
  if (trusted) {
    held_ = std::move(folder);
    return State::Trusted;
  }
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
                     MoveFileExW(platform::LongPath(path_).c_str(),
                                 platform::LongPath(aside).c_str(), 0);
  WriteLog(kLogLevelUpdate,
           moved ? "[update] Run Update...UPDATE FOLDER SET ASIDE: %s"
                 : "[update] Run Update...UPDATE FOLDER REFUSED: %s",
           why.c_str());
  return moved;
}

bool UpdateFolder::Prepare() const {
  if (!SetAsideUntrusted()) return false;
  if (held_) return true;
  // A folder this process has just made is its own: held by the handle of
  // its making until it is held for good, so nothing can take its place.
  platform::ScopedKernelHandle made(CreateAndOpenPrivateDirectory(path_.c_str()));
  if (!made) return IsUsable();
  held_ = HeldFolder::Open(path_);
  return static_cast<bool>(held_);
}

const HeldFolder* UpdateFolder::Held() const {
  if (!held_ && !IsUsable()) return nullptr;
  return &held_;
}

HeldFolder UpdateFolder::MakeWorkFolder(std::wstring* name) const {
  PrivateSecurity security;
  const HeldFolder* folder = Held();
  if (folder == nullptr || !security.ok()) return HeldFolder();
  unsigned char random[16];
  if (!RtlGenRandom(random, sizeof(random))) return HeldFolder();
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring made = L"qb-";
  for (unsigned char byte : random) {
    made += kHex[byte >> 4];
    made += kHex[byte & 15];
  }
  HeldFolder work =
      folder->CreateFolder(made, security.attributes()->lpSecurityDescriptor);
  if (work) *name = made;
  return work;
}

platform::ScopedKernelHandle UpdateFolder::OpenInside(const std::wstring& name,
                                                      ACCESS_MASK access) const {
  const HeldFolder* folder = Held();
  if (folder == nullptr) return platform::ScopedKernelHandle();
  return folder->OpenFile(name, access, FILE_SHARE_READ, FILE_OPEN);
}

bool UpdateFolder::HasJournal() const {
  const HeldFolder* folder = Held();
  if (folder == nullptr) return false;
  platform::ScopedKernelHandle journal = folder->OpenFile(
      kJournalName, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      FILE_OPEN);
  return journal || !IsMissingError(GetLastError());
}

bool UpdateFolder::WriteJournal(const InstallJournal& journal) const {
  return WriteWhole(kJournalName, FormatInstallJournal(journal));
}

bool UpdateFolder::WriteWhole(const std::wstring& name, const std::string& text) const {
  const HeldFolder* folder = Held();
  if (folder == nullptr) return false;
  const std::wstring draft = name + L".new";
  // A draft that a cut run left goes first: the new one is made afresh.
  if (platform::ScopedKernelHandle old = OpenInside(draft, DELETE)) DeleteOpen(old.get());
  platform::ScopedKernelHandle h =
      folder->OpenFile(draft, GENERIC_WRITE | DELETE, 0, FILE_CREATE);
  if (!h) return false;
  DWORD put = 0;
  const bool written =
      WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
      put == text.size() && FlushFileBuffers(h.get());
  if (written && ReplaceInto(h.get(), *folder, name)) return true;
  DeleteOpen(h.get());
  return false;
}

bool UpdateFolder::ReadJournal(InstallJournal* journal) const {
  platform::ScopedKernelHandle h = OpenInside(kJournalName, GENERIC_READ);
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

bool UpdateFolder::DeleteJournal() const {
  platform::ScopedKernelHandle h = OpenInside(kJournalName, DELETE);
  return h && DeleteOpen(h.get());
}

bool UpdateFolder::SetJournalAside() const {
  platform::ScopedKernelHandle h = OpenInside(kJournalName, DELETE);
  return h && ReplaceInto(h.get(), held_, kJournalAsideName);
}

void UpdateFolder::RemoveLeftovers() const {
  const HeldFolder* folder = Held();
  std::vector<HeldFolder::Entry> entries;
  if (folder == nullptr || !folder->List(&entries)) return;
  for (const HeldFolder::Entry& entry : entries) {
    const wchar_t* name = entry.name.c_str();
    if (lstrcmpiW(name, kJournalName) != 0 && lstrcmpiW(name, kJournalAsideName) != 0 &&
        lstrcmpiW(name, kPackageDownloadFolderName) != 0 &&
        lstrcmpiW(name, kReleaseStateFileName) != 0 && !IsKeptReleaseName(*this, entry.name))
      RemoveEntry(*folder, entry.name, entry.attributes, Join(entry.name), false);
  }
}
