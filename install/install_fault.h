// Why an install stopped: the file or entry concerned and a short reason,
// for the log line that names them.
#pragma once

#include <string>

struct InstallFault {
  std::wstring path;   // entry name or path relative to the application
  std::string reason;  // lower-case text
};
