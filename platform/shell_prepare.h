// The platform's half of DirectoryCreation::ShellPrepared (platform/fs.h).
#pragma once

#include <string>

namespace platform {

// Asks the shell to make |path| ready for writing, creating it; true when
// it is a directory afterwards.
bool ShellPrepareDirectory(const std::wstring& path);

}  // namespace platform
