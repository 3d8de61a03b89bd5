// Putting a staged package in place by renames, and taking it out again.
// Every file that the package replaces goes into the backup folder first and
// the staged file takes its place; the journal names every move beforehand.
#pragma once

#include <string>

#include "install/install_fault.h"
#include "install/install_journal.h"
#include "install/package_stage.h"
#include "install/update_folder.h"
#include "util/held_folder.h"

// The three folders an install works in, each held with every folder of it
// that a move goes through, from the plan until the install's end: no name
// on a move's way can be renamed or replaced by a link meanwhile.
struct InstallTrees {
  HeldFolderTree app;      // the application directory
  HeldFolderTree staging;  // the new files, under the update folder
  HeldFolderTree backup;   // the replaced ones
  // Lets go of all three (before they are removed).
  void Close() {
    app.Close();
    staging.Close();
    backup.Close();
  }
};

// Holds the three folders of |journal|; false when one cannot be held.
bool HoldInstallTrees(const std::wstring& app_dir, const UpdateFolder& folder,
                      const InstallJournal& journal, InstallTrees* trees);

// Whether the undo of |journal| reaches every name only through plain
// folders: no component of a path it moves (below the application, the
// staging or the backup) is a link or another reparse point. The folders
// checked stay held in |trees|, so the undo that follows goes the same way.
bool JournalStaysInside(const InstallJournal& journal, InstallTrees* trees);

// Makes the journal's directories and moves in order. False: the moves made
// so far are undone (see UndoInstall) and |fault| names the file that could
// not be moved; |undone| tells whether the undo put everything back. Staged
// files found open in |held| (may be null) are moved through those handles;
// every handle there is closed when the commit returns. |trees| (may be
// null: the commit holds them itself) are the install's held folders.
bool CommitInstall(const std::wstring& app_dir, const UpdateFolder& folder,
                   const InstallJournal& journal, InstallFault* fault, bool* undone,
                   HeldStagedFiles* held = nullptr, InstallTrees* trees = nullptr);

// Puts the application back as the journal found it, from wherever the moves
// got to: each step looks at where the files are now, so undoing after an
// undo that was itself cut is harmless. False when a file could not be put
// back (the journal must then stay for the next attempt); |stuck| (may be
// null) then names the first such file, relative to the application.
bool UndoInstall(const std::wstring& app_dir, const UpdateFolder& folder,
                 const InstallJournal& journal, std::wstring* stuck = nullptr,
                 InstallTrees* trees = nullptr);
