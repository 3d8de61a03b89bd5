// Command-line parsing and rendering: the first byte picks ParseText (the rest
// is one command line) or ParseTokens (NUL-separated tokens). Every parse is
// rendered and split again; where rendering is meant to be exact, the second
// parse must give back the same tokens and switches.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/command_line_split.h"
#include "base/strings/string_util.h"
#include "platform/codepage.h"

namespace {

using Tokens = std::vector<std::wstring>;

// Rendering is exact unless the line holds what the parser rewrites on its
// way in or what a Windows command line cannot carry:
// - a program path with a double quote or ending in a backslash (the program
//   token takes no escapes; real paths have neither);
// - a switch token ending in whitespace once "=" and an empty value are
//   dropped, or with a value ending in whitespace (tokens are trimmed);
// - a switch name with a space, tab or double quote (names are constants of
//   the program and are rendered without quoting);
// - a switch token that is nothing but a prefix once its empty value is
//   dropped ("--=" is kept as "--", the terminator);
// - a NUL, which ends a C string.
bool RoundTripHolds(const base::CommandLine& command_line) {
  const std::wstring& program = command_line.program();
  if (program.find(L'"') != std::wstring::npos) return false;
  if (!program.empty() && program.back() == L'\\') return false;
  for (const std::wstring& token : command_line.tokens()) {
    if (token.find(L'\0') != std::wstring::npos) return false;
  }
  const Tokens& tokens = command_line.tokens();
  const size_t first_argument = tokens.size() - command_line.arguments().size();
  for (size_t i = 1; i < first_argument; ++i) {
    if (base::CountSwitchPrefix(tokens[i]) == tokens[i].size()) return false;
    std::wstring name;
    std::wstring value;
    base::SplitSwitchToken(tokens[i], &name, &value);
    if (name.find_first_of(L" \t\"") != std::wstring::npos) return false;
    if (base::IsWideSpace(tokens[i].back())) return false;
  }
  return true;
}

void Check(const base::CommandLine& command_line) {
  const std::wstring line = command_line.ToCommandLineString();
  const Tokens split = base::SplitCommandLine(line);
  if (!RoundTripHolds(command_line)) return;
  if (split != command_line.tokens()) abort();
  base::CommandLine again;
  again.ParseTokens(split);
  if (again.tokens() != command_line.tokens()) abort();
  if (again.switches() != command_line.switches()) abort();
  if (again.ToCommandLineString() != line) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::wstring text =
      platform::Utf8ToWide(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  base::CommandLine command_line;
  if (data[0] & 1) {
    command_line.ParseText(text);
  } else {
    Tokens tokens;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == L'\0') {
        tokens.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    command_line.ParseTokens(tokens);
  }
  Check(command_line);

  // Lookups and numbers must not misbehave on whatever was parsed.
  for (const auto& entry : command_line.switches()) {
    if (command_line.SwitchValue(entry.first) != entry.second) abort();
    uint32_t number = 0;
    command_line.SwitchNumber(entry.first, &number);
  }
  return 0;
}
