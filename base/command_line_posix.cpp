#include <stdio.h>

#include "base/command_line.h"
#include "base/command_line_split.h"
#include "base/strings/string_util.h"
#include "platform/codepage.h"
#include "qbupdate/updater_contract.h"

namespace base {

namespace internal {
// There is no process command-line text here: rebuild one from the kernel's
// argument list, quoted the way a Windows parent would have written it.
std::wstring ProcessCommandLineText() {
  FILE* file = fopen("/proc/self/cmdline", "rb");
  if (!file) return std::wstring();
  std::string raw;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) raw.append(buffer, got);
  fclose(file);
  std::wstring text;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    const std::wstring token = platform::Utf8ToWide(raw.substr(start, end - start));
    if (start > 0) text += L' ';
    text += token.empty() ? std::wstring(L"\"\"") : qbupdate::QuoteCommandLineValue(token);
    start = end + 1;
  }
  return text;
}
}  // namespace internal

void CommandLine::ParseText(const std::wstring& text) {
  std::wstring trimmed;
  TrimWideSpace(text, &trimmed);
  if (trimmed.empty()) return;
  const std::vector<std::wstring> tokens = SplitCommandLine(trimmed);
  std::vector<const wchar_t*> values;
  for (const std::wstring& token : tokens) values.push_back(token.c_str());
  ParseArgv(static_cast<int>(values.size()), values.data());
}

}  // namespace base
