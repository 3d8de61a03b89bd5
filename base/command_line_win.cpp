#include <windows.h>
#include <shellapi.h>

#include "base/command_line.h"
#include "base/strings/string_util.h"

namespace base {

namespace internal {
std::wstring ProcessCommandLineText() {
  const wchar_t* text = GetCommandLineW();
  return text ? text : L"";
}
}  // namespace internal

void CommandLine::ParseText(const std::wstring& text) {
  std::wstring trimmed;
  TrimWideSpace(text, &trimmed);
  // The splitter would answer "" with the program's own path.
  if (trimmed.empty()) return;
  int count = 0;
  wchar_t** values = CommandLineToArgvW(trimmed.c_str(), &count);
  ParseArgv(values ? count : 0, values);
  if (values) LocalFree(values);
}

}  // namespace base
