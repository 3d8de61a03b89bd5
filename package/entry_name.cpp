#include "package/entry_name.h"

#include <cwchar>
#include <string>

namespace package {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool SameLetters(const std::wstring& a, const wchar_t* b) {
  size_t n = std::wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Windows opens a device for these names whatever the folder and whatever
// follows the first dot ("nul.txt", "COM1.log"), and ignores spaces before
// that dot. The superscript digits count as digits for COM and LPT.
bool IsDeviceName(const std::wstring& component) {
  std::wstring stem = component.substr(0, component.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (const wchar_t* device : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"})
    if (SameLetters(stem, device)) return true;
  if (stem.size() != 4) return false;
  std::wstring port = stem.substr(0, 3);
  if (!SameLetters(port, L"com") && !SameLetters(port, L"lpt")) return false;
  wchar_t digit = stem[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
         digit == L'\u00B3';
}

// "." stands for the folder it is in (bsdtar writes "./" in front of every
// name); any other component that ends in a dot or a space names something
// else on Windows than it says.
bool HasTrailingDotOrSpace(const std::wstring& component) {
  if (component == L".") return false;
  wchar_t last = component.back();
  return last == L'.' || last == L' ';
}

// Windows refuses these in any file name, and the shell's wildcards are
// among them.
bool IsForbiddenCharacter(wchar_t c) {
  return c < 0x20 || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*';
}

// The top component may also be the 8.3 alias of a reserved folder
// ("USERDA~1"), which reaches the same folder where short names exist.
bool IsReservedTopFolder(const std::wstring& component) {
  if (SameLetters(component, L"user data") || SameLetters(component, L".update") ||
      SameLetters(component, L".qbdelta"))
    return true;
  return component.size() <= 12 && component.find(L'~') != std::wstring::npos;
}

}  // namespace

EntryNameFault CheckEntryName(const wchar_t* name, const EntryNameRules& rules) {
  if (name == nullptr || *name == L'\0') return EntryNameFault::Empty;
  const std::wstring text = name;
  if (text.find(L"..") != std::wstring::npos) return EntryNameFault::ParentReference;
  if (IsSeparator(text[0])) return EntryNameFault::Absolute;
  if (text.size() >= 2 && text[1] == L':' && Lower(text[0]) >= L'a' && Lower(text[0]) <= L'z')
    return EntryNameFault::DrivePrefix;
  if (text.find(L':') != std::wstring::npos) return EntryNameFault::Colon;
  for (wchar_t c : text)
    if (IsForbiddenCharacter(c)) return EntryNameFault::ForbiddenCharacter;

  bool top = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::wstring component = text.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;  // a doubled separator, or the end of a folder's name
    if (HasTrailingDotOrSpace(component)) return EntryNameFault::TrailingDotOrSpace;
    if (IsDeviceName(component)) return EntryNameFault::DeviceName;
    if (component == L".") continue;
    if (top && rules.refuse_reserved_folders && IsReservedTopFolder(component))
      return EntryNameFault::ReservedFolder;
    top = false;
  }
  return EntryNameFault::None;
}

const char* EntryNameFaultText(EntryNameFault fault) {
  switch (fault) {
    case EntryNameFault::None: return "accepted";
    case EntryNameFault::Empty: return "empty name";
    case EntryNameFault::ParentReference: return "parent reference";
    case EntryNameFault::Absolute: return "absolute path";
    case EntryNameFault::DrivePrefix: return "drive prefix";
    case EntryNameFault::Colon: return "colon in name";
    case EntryNameFault::DeviceName: return "device name";
    case EntryNameFault::TrailingDotOrSpace: return "trailing dot or space";
    case EntryNameFault::ForbiddenCharacter: return "forbidden character";
    case EntryNameFault::ReservedFolder: return "reserved folder";
    case EntryNameFault::InvalidUtf8: return "name not valid UTF-8";
    case EntryNameFault::NameTooLong: return "name too long";
    case EntryNameFault::NoFileName: return "no file name";
  }
  return "unknown";
}

}  // namespace package
