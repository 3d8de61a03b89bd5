// The command line of a Windows program: a program path, switches and plain
// arguments. It parses the updater's own command line and builds the one the
// application is relaunched with, quoting so that CommandLineToArgvW reads
// every token back unchanged.
//
// Syntax: a switch is a token that starts with "--", "-" or "/" and holds
// more than that prefix; the first "=" separates its name from its value.
// Names are matched with ASCII letters lower-cased; values are kept as given.
// A token "--" ends switch recognition for itself and every token after it.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace base {

class CommandLine {
 public:
  using SwitchMap = std::map<std::wstring, std::wstring>;

  // A program-less command line: no program, no switches, no arguments.
  CommandLine();

  // Creates the process-wide instance from the process's own command line;
  // false, and no change, when it exists already.
  static bool InitForCurrentProcess();
  // The process-wide instance; InitForCurrentProcess must have run.
  static CommandLine* Current();

  // Parses one command-line text (program first). Empty or all-whitespace
  // text leaves the instance as it was.
  void ParseText(const std::wstring& text);
  // Parses count tokens, the first being the program path.
  void ParseArgv(int count, const wchar_t* const* values);
  // Resets the instance, then parses the tokens (the first is the program).
  void ParseTokens(const std::vector<std::wstring>& tokens);
  void SetProgramPath(const std::wstring& path);

  // The value of a switch; "" when it is absent or has no value.
  std::wstring SwitchValue(const std::wstring& name) const;
  // An unsigned decimal value, or "0x" and hexadecimal digits. On false
  // (absent, empty or not such a number) *number is left as it was.
  bool SwitchNumber(const std::wstring& name, uint32_t* number) const;

  // name may carry a prefix ("--" is put in front of one that has none).
  void AddSwitch(const std::wstring& name, const std::wstring& value);
  void AddSwitchNumber(const std::wstring& name, int32_t number);
  void AddArgument(const std::wstring& text);

  std::wstring ToCommandLineString() const;
  // Everything after the program part.
  std::wstring ArgumentsToString() const;

  // Read access, for diagnostics and tests.
  const std::wstring& program() const { return tokens_[0]; }
  const std::vector<std::wstring>& tokens() const { return tokens_; }
  const SwitchMap& switches() const { return switch_map_; }
  std::vector<std::wstring> arguments() const;

 private:
  void AddTokens(std::vector<std::wstring>::const_iterator begin,
                 std::vector<std::wstring>::const_iterator end);

  // [0] program path; then switch tokens; from first_argument_index_ on
  // plain arguments. Never empty.
  std::vector<std::wstring> tokens_;
  SwitchMap switch_map_;
  size_t first_argument_index_;

  static CommandLine* current_process_commandline_;
};

// The length of the switch prefix ("--", "-" or "/") token starts with; 0 if none.
size_t CountSwitchPrefix(const std::wstring& token);

// Splits a switch token into name (prefix kept, case kept) and value; false
// when the token has no prefix or is nothing but one.
bool SplitSwitchToken(const std::wstring& token, std::wstring* name, std::wstring* value);

namespace internal {
// The process's command line as one text: GetCommandLineW on Windows.
std::wstring ProcessCommandLineText();
}  // namespace internal

}  // namespace base
