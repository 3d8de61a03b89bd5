// APPDIR\.update: the updater's own folder beside the application, on the
// same volume, so that installing is a matter of renames. It holds the
// staging folder of an install, the backup of the files it replaces and the
// journal of the moves. Only administrators and the system may write there:
// the elevated updater moves what it finds there into the application.
#pragma once

#include <string>

#include "install/install_journal.h"

// The package download's folder inside (app/package_download.h): a cut
// download waits there for the next run, which deletes other releases'.
constexpr wchar_t kPackageDownloadFolderName[] = L"download";
// The signed answers accepted so far (release/release_state.h): kept across
// runs like the download.
constexpr wchar_t kReleaseStateFileName[] = L"release-state";

class UpdateFolder {
 public:
  explicit UpdateFolder(const std::wstring& app_dir);

  const std::wstring& path() const { return path_; }
  std::wstring Join(const std::wstring& name) const { return path_ + L"\\" + name; }

  // The folder is there as a plain directory (a link to elsewhere is not
  // used).
  bool IsUsable() const;
  // Creates the folder with its private access list when it is missing; an
  // existing one must be a plain directory (not a link to elsewhere).
  bool Prepare() const;
  // A new private folder inside, with a random name; |name| gets that name.
  bool MakeWorkFolder(std::wstring* name) const;

  bool HasJournal() const;
  // Written whole under a second name and renamed into place, so that a cut
  // leaves either no journal or a complete one.
  bool WriteJournal(const InstallJournal& journal) const;
  // |text| as the file |name| inside, the same way (under NAME.new first).
  bool WriteWhole(const std::wstring& name, const std::string& text) const;
  bool ReadJournal(InstallJournal* journal) const;
  bool DeleteJournal() const;

  // Deletes everything here but the journal, the package download's
  // folder and the release state. What cannot go now (a file still in use)
  // is marked for deletion at the next restart of Windows.
  void RemoveLeftovers() const;

 private:
  std::wstring path_;
};

// Deletes the tree at |path| without following links; what cannot be
// deleted now is marked for deletion at the next restart.
void RemoveTreeNowOrAtRestart(const std::wstring& path);
