// A command line as the real CommandLineToArgvW splits it, for the tests
// that hold our quoting and splitting against it (Windows build only).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace testutil {

inline std::vector<std::wstring> PlatformSplit(const std::wstring& line) {
  int count = 0;
  wchar_t** values = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> tokens;
  if (!values) return tokens;
  for (int i = 0; i < count; ++i) tokens.push_back(values[i]);
  LocalFree(values);
  return tokens;
}

}  // namespace testutil
