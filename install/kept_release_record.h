// The record of a release the updater keeps in its folder between runs: its
// version, the version it replaced, how often it has been started, and the
// journal of its moves (install/install_journal.h).
#pragma once

#include <cstdint>
#include <string>

#include "install/install_journal.h"

struct KeptReleaseRecord {
  std::string version;           // the release the journal installs
  std::string previous_version;  // the one it replaces
  uint32_t starts = 0;           // starts of the updater with it installed, unproven
  InstallJournal journal;
};

std::string FormatKeptRelease(const KeptReleaseRecord& record);
// False for anything but a whole record with a whole journal.
bool ParseKeptRelease(const std::string& text, KeptReleaseRecord* record);
