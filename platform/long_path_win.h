// Paths of MAX_PATH characters or more reach the file functions only in the
// "\\?\" form. That form turns the system's own parsing of the path off, so
// it is made only from a full path, with backslashes alone and without "."
// components; a path with ".." in it is left as it is (and fails where it
// is too long), as is a relative one.
#pragma once

#include <string>

namespace platform {

// |path| itself below the length where CreateDirectoryW stops (MAX_PATH
// minus a short name's 12 characters), its "\\?\" form from there on.
std::wstring LongPath(const std::wstring& path);

}  // namespace platform
