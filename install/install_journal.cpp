/*
 * Turns an install journal into tab-separated text records and reads such text back, refusing it
 * whole if one record is off. Formatting writes a header line, the two folder names, the
 * directories, moves and removals, then an end line. Parsing expects the header first and the end
 * line last, and runs each name through the component checks before it enters the result.
 */
#include "install/install_journal.h"

#include "platform/codepage.h"

namespace {

constexpr char kHeader[] = "qbupdate install journal 1";

// One component of a relative path: no separators, no drive or stream
// colon, not "." or "..", no control characters (they end a record).
bool IsPlainComponent(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c < 0x20 || c == L'\\' || c == L'/' || c == L':') return false;
  }
  return true;
}

// Checks each piece between backslashes: "bin\a.dll" cuts at 3, tests "bin", then "a.dll" from 4.
// A leading, doubled or trailing backslash leaves an empty piece, which is refused, and so is an
// empty path.
bool IsPlainRelativePath(const std::wstring& path) {
  size_t start = 0;
  for (;;) {
    size_t cut = path.find(L'\\', start);
    if (!IsPlainComponent(path.substr(start, cut == std::wstring::npos ? cut : cut - start)))
      return false;
    if (cut == std::wstring::npos) return true;
    start = cut + 1;
  }
}

void AddRecord(std::string* out, const char* kind, const std::wstring& value) {
  *out += kind;
  *out += '\t';
  *out += platform::WideToUtf8(value);
  *out += '\n';
}

}  // namespace

std::string FormatInstallJournal(const InstallJournal& journal) {
  std::string out = std::string(kHeader) + "\n";
  AddRecord(&out, "staging", journal.staging);
  AddRecord(&out, "backup", journal.backup);
  for (const std::wstring& dir : journal.new_directories) AddRecord(&out, "dir", dir);
  for (const InstallJournal::Move& move : journal.moves)
    AddRecord(&out, move.replaces ? "replace" : "add", move.path);
  for (const std::wstring& file : journal.removed_files) AddRecord(&out, "remove", file);
  for (const std::wstring& dir : journal.removed_directories) AddRecord(&out, "rmdir", dir);
  return out + "end\n";
}

bool ParseInstallJournal(const std::string& text, InstallJournal* journal) {
  InstallJournal parsed;
  bool ended = false;
  size_t start = 0;
  for (int line = 0; start < text.size(); ++line) {
    size_t cut = text.find('\n', start);
    // Even the end line needs its newline, so text that stops right after "end" counts as cut.
    if (cut == std::string::npos || ended) return false;  // cut short, or trailing records
    const std::string record = text.substr(start, cut - start);
    start = cut + 1;
    if (line == 0) {
      if (record != kHeader) return false;
      continue;
    }
    if (record == "end") {
      ended = true;
      continue;
    }
    size_t tab = record.find('\t');
    if (tab == std::string::npos) return false;
    const std::string kind = record.substr(0, tab);
    const std::wstring value = platform::Utf8ToWide(record.substr(tab + 1));
    if (kind == "staging" || kind == "backup") {
      std::wstring& folder = kind == "staging" ? parsed.staging : parsed.backup;
      // A filled name means a second record of that kind, which is refused rather than letting the
      // later one win.
      if (!folder.empty() || !IsPlainComponent(value)) return false;
      folder = value;
    } else if (kind == "dir" || kind == "replace" || kind == "add" || kind == "remove" ||
               kind == "rmdir") {
      if (!IsPlainRelativePath(value)) return false;
      if (kind == "dir")
        parsed.new_directories.push_back(value);
      else if (kind == "remove")
        parsed.removed_files.push_back(value);
      else if (kind == "rmdir")
        parsed.removed_directories.push_back(value);
      else
        parsed.moves.push_back({value, kind == "replace"});
    } else {
      return false;
    }
  }
  // Empty text never enters the loop and fails here. With one folder for both, a replaced file
  // would meet its own staged successor's name.
  if (!ended || parsed.staging.empty() || parsed.backup.empty() || parsed.staging == parsed.backup)
    return false;
  *journal = std::move(parsed);
  return true;
}
