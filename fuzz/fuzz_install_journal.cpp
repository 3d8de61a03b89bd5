// The install journal's reader: recovery moves files by its names with full
// rights, so any text it accepts must name only plain relative paths, and
// what it accepts must format back to a journal that reads the same.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "install/install_journal.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

bool IsPlain(const std::wstring& path) {
  if (path.empty() || path.front() == L'\\' || path.back() == L'\\') return false;
  if (path.find(L"\\\\") != std::wstring::npos || path.find(L':') != std::wstring::npos ||
      path.find(L'/') != std::wstring::npos)
    return false;
  for (size_t start = 0;;) {
    size_t cut = path.find(L'\\', start);
    std::wstring part = path.substr(start, cut == std::wstring::npos ? cut : cut - start);
    if (part == L"." || part == L"..") return false;
    if (cut == std::wstring::npos) return true;
    start = cut + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  InstallJournal journal;
  if (!ParseInstallJournal(text, &journal)) return 0;
  Require(IsPlain(journal.staging) && journal.staging.find(L'\\') == std::wstring::npos);
  Require(IsPlain(journal.backup) && journal.backup.find(L'\\') == std::wstring::npos);
  for (const std::wstring& dir : journal.new_directories) Require(IsPlain(dir));
  for (const InstallJournal::Move& move : journal.moves) Require(IsPlain(move.path));
  InstallJournal again;
  Require(ParseInstallJournal(FormatInstallJournal(journal), &again));
  Require(again.staging == journal.staging && again.backup == journal.backup &&
          again.new_directories == journal.new_directories &&
          again.moves.size() == journal.moves.size());
  for (size_t i = 0; i < again.moves.size(); ++i)
    Require(again.moves[i].path == journal.moves[i].path &&
            again.moves[i].replaces == journal.moves[i].replaces);
  return 0;
}
