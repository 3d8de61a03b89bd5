/*
 * Percent-encodes a query value in one pass over its UTF-16 units, going through UTF-8 for
 * whatever may not stand as it is.
 */
#include "app/query_url.h"

#include "platform/codepage.h"

namespace {

bool PassesUnchanged(wchar_t c) {
  return c > 0x20 && c < 0x7F && c != L'&' && c != L'=' && c != L'#' && c != L'%' && c != L'+';
}

}  // namespace

std::wstring EncodeQueryValue(const std::wstring& value) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (PassesUnchanged(value[i])) {
      out += value[i];
      continue;
    }
    // A surrogate pair is one character: encode both halves together.
    size_t n = 1;
    // The pair D83D DE00 is converted as one two-unit string and comes out as %F0%9F%98%80; at the
    // end of the value n stays 1.
    if (value[i] >= 0xD800 && value[i] <= 0xDBFF && i + 1 < value.size()) n = 2;
    for (unsigned char byte : platform::WideToUtf8(value.substr(i, n))) {
      out += L'%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
    i += n - 1;
  }
  return out;
}
