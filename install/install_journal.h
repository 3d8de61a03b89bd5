// The record of one install, written before the first file of the
// application moves. It names every move the install will make, so that a
// run cut anywhere in the middle can be undone from it at the next start.
#pragma once

#include <string>
#include <vector>

struct InstallJournal {
  struct Move {
    std::wstring path;  // relative to the application directory, '\\'-separated
    bool replaces;      // an installed file of this name goes to the backup first
  };
  std::wstring staging;  // folder under ".update" holding the new files
  std::wstring backup;   // folder under ".update" receiving the replaced ones
  // Directories the install makes in the application directory, parents
  // first; undoing removes them again, children first.
  std::vector<std::wstring> new_directories;
  std::vector<Move> moves;  // in the order they are made
  // What the release no longer has. Each file goes to the backup before
  // anything comes in, and nothing takes its place; then each directory
  // goes once it is empty (children first), before the new ones are made.
  // Undoing makes the directories again, parents first, and puts the files
  // back.
  std::vector<std::wstring> removed_files;
  std::vector<std::wstring> removed_directories;
};

// The journal as UTF-8 text, one record a line, ending in an "end" line.
std::string FormatInstallJournal(const InstallJournal& journal);

// False for text that is not a whole journal: cut, unknown records, or a
// name that is not a plain relative path. Recovery moves files by these
// names with full rights, so nothing in them may point elsewhere.
bool ParseInstallJournal(const std::string& text, InstallJournal* journal);
