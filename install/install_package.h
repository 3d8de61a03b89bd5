// Installing the verified package: all of it or nothing. The entries are
// unpacked into a staging folder under APPDIR\.update, then moved into the
// application by renames under a journal; anything that fails on the way
// leaves the application as it was.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "install/install_commit.h"
#include "install/install_journal.h"
#include "install/update_folder.h"
#include "platform/file.h"

// A check of the staged files before anything is moved: |staging| is the
// folder they are in, |files| their relative paths, |removed| the installed
// files the install removes. False stops the install, with its own log line.
using StagedFilesCheck =
    std::function<bool(const std::wstring& staging, const std::vector<std::wstring>& files,
                       const std::vector<std::wstring>& removed)>;

// Installs the package held open in |package| (the caller keeps it open,
// locked against writers, from its digest check until this returns) once
// |verify| has passed: the check of its digest, which runs while the package
// is unpacked into staging and logs its own lines. False leaves the
// application directory as it was and, after a check that passed, logs
// which entry or file stopped the install, and why. |check_staged|, when
// given, judges the staged files after both have passed.
// What a delta package's patches need (install/package_patches.h): the
// installed version, which its index must name as its base, and whom to
// tell when an installed file is not a patch's base.
struct DeltaInstall {
  std::string installed_version;
  std::function<void()> on_base_differs;
};

// What an install does besides putting the release in place; nothing more
// by default.
struct InstallChoices {
  // Asked once the staged files have passed every check, before anything
  // moves: true keeps them as the waiting release (install/kept_release.h)
  // for CommitWaitingRelease, and InstallPackage returns false with
  // |*deferred| set.
  std::function<bool()> defer;
  bool* deferred = nullptr;
  // The release's version and the one it replaces: with |keep_previous|,
  // the replaced files stay as the previous release (install/kept_release.h)
  // until the new one has proven itself; without, they go as always.
  std::string version, previous_version;
  bool keep_previous = false;
};

bool InstallPackage(const platform::File& package, const std::wstring& app_dir,
                    const std::function<bool()>& verify,
                    const StagedFilesCheck& check_staged = StagedFilesCheck(),
                    const DeltaInstall& delta = DeltaInstall(),
                    const InstallChoices& choices = InstallChoices());

// Puts the waiting release in place, all of it or nothing, as InstallPackage
// would have (|choices|' versions and |keep_previous| as there, |defer|
// unused). False when there is none or it is not newer than
// |installed_version| (it goes; |*version| stays empty), or when the commit
// failed (the application as it was, the waiting release gone; |*version|
// names it).
bool CommitWaitingRelease(const std::wstring& app_dir, const std::string& installed_version,
                          bool keep_previous, std::string* version);

// The waits of an undo between its attempts, in milliseconds: about 5.5 s in
// all, enough for a scanner or an indexer that holds a file for a moment.
constexpr unsigned kUndoWaitsMs[] = {50, 100, 200, 400, 800, 1000, 1000, 1000, 1000};
// Waits |ms| milliseconds before the undo tries again; none given: Sleep.
using UndoWait = std::function<void(unsigned ms)>;

// Puts the application back as |journal| found it. A file that another
// process holds open without delete sharing cannot be moved: the undo tries
// again after each of kUndoWaitsMs, and its first wait logs the file. Once
// everything is back the journal, the staging and the backup go, true.
// Otherwise all of them stay, so that the next start can finish the undo,
// and |stuck| names the file that could not be put back.
// |trees| (may be null) are the install's held folders (install_commit.h).
bool UndoAndClear(const std::wstring& app_dir, const UpdateFolder& folder,
                  const InstallJournal& journal, std::wstring* stuck,
                  const UndoWait& wait = nullptr, InstallTrees* trees = nullptr);

// First thing of every run: an install cut in the middle (killed, power
// lost) is undone from its journal, so the application is the old release
// again, and what earlier runs left in the update folder goes. False when a
// cut install could not be undone: the run must leave the application alone.
bool RecoverInterruptedInstall(const std::wstring& app_dir);

// After the hand-over: the backups of the replaced files go; one still in
// use (the executable that ran) stays for a later run. Nothing is left to
// the next restart of Windows: by then the name could lead elsewhere.
void RemoveInstallLeftovers(const std::wstring& app_dir);
