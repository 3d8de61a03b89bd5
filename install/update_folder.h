// APPDIR\.update: the updater's own folder beside the application, on the
// same volume, so that installing is a matter of renames. It holds the
// staging folder of an install, the backup of the files it replaces and the
// journal of the moves. The updater moves what it finds there into the
// application, so a folder there is used only when it is the updater's:
// a plain directory (no link), owned by Administrators or the system with a
// protected access list of those two alone; for a per-user install (see
// installer_rights.h) owned by the user, Administrators or the system.
// Anything else is set aside under another name, untouched, and the run
// says so; a link is refused and left alone.
#pragma once

#include <windows.h>

#include <string>

#include "install/install_journal.h"
#include "install/installer_rights.h"
#include "platform/scoped_handle.h"
#include "util/held_folder.h"

// The package download's folder inside (app/package_download.h): a cut
// download waits there for the next run, which deletes other releases'.
constexpr wchar_t kPackageDownloadFolderName[] = L"download";
// The journal of an install under way, inside the folder.
constexpr wchar_t kJournalName[] = L"journal";
// The signed answers accepted so far (release/release_state.h): kept across
// runs like the download.
constexpr wchar_t kReleaseStateFileName[] = L"release-state";

// The rights of this process's install, set once at start-up before any
// update folder is looked at; Administrator until then.
void SetInstallerRights(InstallerRights rights);
InstallerRights CurrentInstallerRights();

// Whether a folder with |descriptor| (owner and access list) may be the
// update folder of an install with |rights| run by |user|.
bool IsUpdateFolderDescriptorTrusted(PSECURITY_DESCRIPTOR descriptor, InstallerRights rights,
                                     PSID user);

class UpdateFolder {
 public:
  explicit UpdateFolder(const std::wstring& app_dir);

  const std::wstring& path() const { return path_; }
  std::wstring Join(const std::wstring& name) const { return path_ + L"\\" + name; }

  // The folder is there and is the updater's (see above); from then on it
  // is held (see util/held_folder.h) as long as this object lives, and
  // everything below is reached through that handle.
  bool IsUsable() const;
  // The held folder, looked at first when not yet held; null when it is not
  // the updater's.
  const HeldFolder* Held() const;
  // Creates the folder with its private access list when it is missing; one
  // that is there but is not the updater's is set aside first.
  bool Prepare() const;
  // Moves a folder that is there but is not the updater's out of the way
  // (renamed, contents untouched) and logs why; a link stays as it is.
  // False when something is still in the way.
  bool SetAsideUntrusted() const;
  // A new private folder inside, with a random name, held; |name| gets
  // that name.
  HeldFolder MakeWorkFolder(std::wstring* name) const;

  bool HasJournal() const;
  // Written whole under a second name and renamed into place, so that a cut
  // leaves either no journal or a complete one.
  bool WriteJournal(const InstallJournal& journal) const;
  // |text| as the file |name| inside, the same way (under NAME.new first).
  bool WriteWhole(const std::wstring& name, const std::string& text) const;
  bool ReadJournal(InstallJournal* journal) const;
  bool DeleteJournal() const;
  // Renames the journal out of the way for good (kept for a look at it; the
  // next one set aside replaces it).
  bool SetJournalAside() const;

  // Deletes everything here but the journal, a journal set aside, the
  // package download's folder, the release state and the kept releases
  // (install/kept_release.h). What cannot go now (a file still in use, a
  // folder another run holds) stays for a later run.
  void RemoveLeftovers() const;

 private:
  enum class State { Missing, Trusted, Link, Untrusted };
  State Inspect(std::string* why) const;
  // The file |name| inside, opened with |access| through the held folder.
  platform::ScopedKernelHandle OpenInside(const std::wstring& name, ACCESS_MASK access) const;

  std::wstring path_;
  mutable HeldFolder held_;
};

// Deletes the tree at |path| without following links: a link is removed
// itself. What cannot be deleted now stays.
void RemoveTree(const std::wstring& path);
// The same, and what cannot go now is marked for deletion at the next
// restart of Windows, but only where the install is an administrator's: in
// a folder its user can change, the name could lead elsewhere by then.
void RemoveTreeNowOrAtRestart(const std::wstring& path);
