// Reads section "main" of a manifest from its bytes, as the updater's
// profile read sees a plain file, for tools that check a manifest away from
// Windows (qbtool verify-release).
#pragma once

#include <string>

#include "app/release/signed_manifest.h"

namespace release {

// Lines end in LF or CR LF; "[main]" opens the section (names compare
// ignoring case, blanks around them do not count); in it "key=value" lines,
// the first of a repeated key counting, key and value trimmed of blanks and
// a value's enclosing pair of double quotes dropped. "ver", "md5" and "url"
// are cut to the lengths the updater reads (19, 63 and 4999 characters).
ManifestValues ReadManifestText(const std::string& text);

}  // namespace release
