#include "base/command_line.h"

#include <wchar.h>

#include "base/check.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "base/strings/sys_string_conversions.h"
#include "qbupdate/updater_contract.h"

namespace base {
namespace {

// The order matters: CountSwitchPrefix takes the first match, and with "-" in front "--x" would
// become a switch named "-x".
const wchar_t* const kSwitchPrefixes[] = {L"--", L"-", L"/"};
const wchar_t kSwitchTerminator[] = L"--";
const wchar_t kSwitchValueSeparator = L'=';

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

}  // namespace

CommandLine* CommandLine::current_process_commandline_ = nullptr;

CommandLine::CommandLine() : tokens_(1), first_argument_index_(1) {}

bool CommandLine::InitForCurrentProcess() {
  // The instance is not freed and lives as long as the process. Nothing locks it, so this belongs
  // before other threads use Current.
  if (current_process_commandline_) return false;
  current_process_commandline_ = new CommandLine();
  current_process_commandline_->ParseText(internal::ProcessCommandLineText());
  return true;
}

CommandLine* CommandLine::Current() {
  QB_CHECK(current_process_commandline_);
  return current_process_commandline_;
}

void CommandLine::ParseArgv(int count, const wchar_t* const* values) {
  std::vector<std::wstring> tokens;
  if (values) {
    // A null entry becomes an empty token, so the ones after it keep their positions.
    for (int i = 0; i < count; ++i) tokens.push_back(values[i] ? values[i] : L"");
  }
  ParseTokens(tokens);
}

void CommandLine::ParseTokens(const std::vector<std::wstring>& tokens) {
  tokens_.assign(1, std::wstring());
  switch_map_.clear();
  first_argument_index_ = 1;
  if (tokens.empty()) {
    SetProgramPath(std::wstring());
    return;
  }
  SetProgramPath(tokens[0]);
  AddTokens(tokens.begin() + 1, tokens.end());
}

void CommandLine::AddTokens(std::vector<std::wstring>::const_iterator begin,
                            std::vector<std::wstring>::const_iterator end) {
  bool recognize_switches = true;
  for (auto it = begin; it != end; ++it) {
    std::wstring token;
    TrimWideSpace(*it, &token);
    // The "--" itself ends up as an argument, so arguments() includes it and the rebuilt text
    // carries it again.
    if (token == kSwitchTerminator) recognize_switches = false;
    std::wstring name;
    std::wstring value;
    if (recognize_switches && SplitSwitchToken(token, &name, &value)) {
      AddSwitch(name, value);
    } else {
      AddArgument(token);
    }
  }
}

void CommandLine::SetProgramPath(const std::wstring& path) { TrimWideSpace(path, &tokens_[0]); }

std::wstring CommandLine::SwitchValue(const std::wstring& name) const {
  // Keys are stored without a prefix and only the case is adapted here, so the name must be passed
  // bare: "dir", not "--dir".
  auto found = switch_map_.find(LowerAsciiLetters(name));
  return found == switch_map_.end() ? std::wstring() : found->second;
}

bool CommandLine::SwitchNumber(const std::wstring& name, uint32_t* number) const {
  const std::wstring text = SwitchValue(name);
  if (text.empty()) return false;
  uint32_t parsed = 0;
  // Decimal is tried first; "0x10" fails there and is read below as 16.
  if (ParseUInt32(text, &parsed)) {
    *number = parsed;
    return true;
  }
  // Three characters mean at least one digit after "0x"; an upper-case "0X" is not accepted.
  if (text.size() >= 3 && text[0] == L'0' && text[1] == L'x') {
    // The code-page conversion may map some non-ASCII characters to ASCII
    // digits ("best fit"); only ASCII hexadecimal text is a number here.
    for (wchar_t c : text) {
      if (static_cast<unsigned long>(c) > 0x7F) return false;
    }
    if (ParseHexUInt32(WideToAnsi(text), &parsed)) {
      *number = parsed;
      return true;
    }
  }
  return false;
}

void CommandLine::AddSwitch(const std::wstring& name, const std::wstring& value) {
  const std::wstring lower = LowerAsciiLetters(name);
  // "--Dir" with value "C:\App" is stored under the key "dir" and as the token "--dir=C:\App"; the
  // value keeps its case.
  const size_t prefix_length = CountSwitchPrefix(lower);
  switch_map_[lower.substr(prefix_length)] = value;
  std::wstring token = prefix_length == 0 ? kSwitchPrefixes[0] + lower : lower;
  if (!value.empty()) {
    token += kSwitchValueSeparator;
    token += value;
  }
  // Inserted ahead of the plain arguments, and so ahead of any "--" among them, or the switch
  // would be read back as an argument. The index moves along to keep pointing at the first
  // argument.
  tokens_.insert(tokens_.begin() + first_argument_index_, token);
  ++first_argument_index_;
}

void CommandLine::AddSwitchNumber(const std::wstring& name, int32_t number) {
  wchar_t buffer[100];
  swprintf(buffer, sizeof(buffer) / sizeof(buffer[0]), L"%d", static_cast<int>(number));
  AddSwitch(name, buffer);
}

void CommandLine::AddArgument(const std::wstring& text) { tokens_.push_back(text); }

std::vector<std::wstring> CommandLine::arguments() const {
  return std::vector<std::wstring>(tokens_.begin() + first_argument_index_, tokens_.end());
}

std::wstring CommandLine::ArgumentsToString() const {
  std::wstring result;
  bool recognize_switches = true;
  for (size_t i = 1; i < tokens_.size(); ++i) {
    const std::wstring& token = tokens_[i];
    if (token == kSwitchTerminator) recognize_switches = false;
    if (i > 1) result += L' ';
    std::wstring name;
    std::wstring value;
    if (recognize_switches && SplitSwitchToken(token, &name, &value)) {
      result += name;
      if (!value.empty()) {
        result += kSwitchValueSeparator;
        result += qbupdate::QuoteCommandLineValue(value);
      }
    } else if (token.empty()) {
      // Unquoted, an empty argument would vanish between the separators.
      result += L"\"\"";
    } else {
      result += qbupdate::QuoteCommandLineValue(token);
    }
  }
  return result;
}

std::wstring CommandLine::ToCommandLineString() const {
  std::wstring result = qbupdate::QuoteCommandLineValue(tokens_[0]);
  const std::wstring arguments = ArgumentsToString();
  if (!arguments.empty()) {
    result += L' ';
    result += arguments;
  }
  return result;
}

size_t CountSwitchPrefix(const std::wstring& token) {
  for (const wchar_t* prefix : kSwitchPrefixes) {
    if (StartsWith(token, prefix)) return wcslen(prefix);
  }
  return 0;
}

bool SplitSwitchToken(const std::wstring& token, std::wstring* name, std::wstring* value) {
  name->clear();
  value->clear();
  const size_t prefix_length = CountSwitchPrefix(token);
  // A bare "-", "/" or "--" names no switch, which is how the terminator falls through to the
  // arguments.
  if (prefix_length == 0 || prefix_length == token.size()) return false;
  // Only the first "=" splits: "-a=b=c" gives "-a" and "b=c". With none, the whole token is the
  // name and the value stays empty.
  const size_t separator = token.find(kSwitchValueSeparator);
  *name = token.substr(0, separator);
  if (separator != std::wstring::npos) *value = token.substr(separator + 1);
  return true;
}

}  // namespace base
