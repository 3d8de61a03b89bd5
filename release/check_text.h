// The two texts of one release check: the updater's log line and the
// message qbtool verify-release prints.
#pragma once

namespace release {

struct CheckText {
  const char* log_line;
  const char* message;
};

}  // namespace release
