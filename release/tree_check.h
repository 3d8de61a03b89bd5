// The installed tree against the release's signed file list, before the
// install's commit: every file the package staged must be the listed file,
// none it removes may be listed, and every listed file the package did not
// touch must already be installed as listed (a delta builds on the base it
// was made from).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "release/file_list.h"
#include "platform/file.h"

namespace release {

enum class TreeCheck {
  kOk,
  kStagedDiffers,     // a staged file is not in the list, or not as listed
  kInstalledDiffers,  // a listed file the package left alone is missing or changed
};

struct TreeCheckResult {
  TreeCheck outcome = TreeCheck::kOk;
  std::string path;    // the file, as listed or staged
  std::string reason;  // for the log
};

// Opens a file for reading; a closed File when it cannot.
using OpenForCheck = std::function<platform::File(const std::wstring& relative)>;

// |staged|: the package's files, relative and '\\'-separated, opened by
// |open_staged|; |removed|: the installed files the package removes, none
// of which may be listed; the others are opened below |app_dir|. Staged and
// removed files are judged first, so a package that is wrong is never taken
// for a changed base.
TreeCheckResult CheckReleaseTree(const FileList& list, const std::vector<std::wstring>& staged,
                                 const std::vector<std::wstring>& removed,
                                 const OpenForCheck& open_staged, const std::wstring& app_dir);

}  // namespace release
