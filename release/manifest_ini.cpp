/*
 * Turns manifest bytes into wide text and picks single values out of its [main] section.
 * DecodeManifestText selects the decoding by the leading bytes, and ReadManifestValue scans that
 * text from the start on each call, keeping nothing between calls. PrintableAscii then narrows a
 * value back to bytes, or refuses it.
 */
#include "release/manifest_ini.h"

#include <wctype.h>

#include "base/strings/sys_string_conversions.h"
#include "platform/codepage.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring Trim(const std::wstring& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool SameName(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (towlower(a[i]) != towlower(b[i])) return false;
  return i == a.size() && !b[i];
}

std::wstring Utf16(const std::string& bytes, size_t from, bool big_endian) {
  std::wstring text;
  // A leftover odd byte is dropped. In little-endian order the bytes 41 00 give (0x00 << 8) |
  // 0x41, the letter A.
  for (size_t i = from; i + 1 < bytes.size(); i += 2) {
    unsigned char first = static_cast<unsigned char>(bytes[i]);
    unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
    text += static_cast<wchar_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  }
  return text;
}

}  // namespace

std::wstring DecodeManifestText(const std::string& bytes) {
  // compare stops at the end of the input, so bytes shorter than the mark are simply unequal.
  auto starts = [&](const char* mark, size_t n) { return bytes.compare(0, n, mark, n) == 0; };
  if (starts("\xFF\xFE", 2)) return Utf16(bytes, 2, false);
  if (starts("\xFE\xFF", 2)) return Utf16(bytes, 2, true);
  if (starts("\xEF\xBB\xBF", 3)) return platform::Utf8ToWide(bytes.substr(3));
  return base::AnsiToWide(bytes);
}

std::wstring ReadManifestValue(const std::wstring& text, const wchar_t* key, size_t chars,
                               ValueForm form) {
  bool in_main = false, seen_main = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring raw = text.substr(start, end - start);
    std::wstring line = Trim(raw);
    // After "\r\n" the next pass starts at the '\n' and finds an empty line, which is skipped.
    start = end + 1;
    if (!line.empty() && line[0] == L'[') {
      size_t close = line.rfind(L']');
      // A bracket line that is never closed leaves the current section as it was.
      if (close == std::wstring::npos) continue;
      // Only the first [main] counts; a later one is never looked at.
      if (in_main) break;
      in_main = !seen_main && SameName(Trim(line.substr(1, close - 1)), L"main");
      seen_main = seen_main || in_main;
      continue;
    }
    if (!in_main || line.empty()) continue;
    size_t equals = line.find(L'=');
    // Without an '=' the whole line is taken as the name; if it matches, the search ends with an
    // empty value.
    if (!SameName(Trim(line.substr(0, equals)), key)) continue;
    std::wstring value;
    if (form == ValueForm::kBare) {
      // The bare form returns to the untrimmed line because |line| has already lost its trailing
      // blanks.
      const size_t raw_equals = raw.find(L'=');
      if (raw_equals != std::wstring::npos) value = raw.substr(raw_equals + 1);
    } else if (equals != std::wstring::npos) {
      value = Trim(line.substr(equals + 1));
    }
    // The length test keeps a lone quote from counting as both ends of a pair.
    if (form == ValueForm::kAsIni && value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') &&
        value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    // With zero, chars - 1 below would wrap to the largest size_t and nothing would be cut.
    if (chars == 0) return L"";
    if (value.size() > chars - 1) value.resize(chars - 1);
    return value;
  }
  return L"";
}

bool PrintableAscii(const std::wstring& value, std::string* bytes) {
  std::string out;
  for (wchar_t c : value) {
    if (c < 0x20 || c > 0x7E) return false;
    out += static_cast<char>(c);
  }
  *bytes = out;
  return true;
}
