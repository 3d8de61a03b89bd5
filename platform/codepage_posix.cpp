/*
 * Converts between UTF-8 and wide strings one code point at a time, replacing malformed input with
 * U+FFFD instead of failing. The ANSI functions are built on the same UTF-8 pair, and the two that
 * fill a caller's buffer hand their result to Deliver. No state is kept between calls, so a
 * measuring call and the filling call after it each convert the full text.
 */
#include "platform/codepage.h"

#include <string.h>

namespace platform {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[*i]; a bad byte gives U+FFFD and is skipped.
wchar_t DecodeOne(const unsigned char* s, size_t n, size_t* i) {
  unsigned char c = s[*i];
  // The lead byte's top bits give the number of continuation bytes; -1 marks a stray continuation
  // byte or a lead of 0xF8 and above.
  int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (extra == 0) {
    ++*i;
    return c;
  }
  // The remaining count includes the lead byte, so being equal to extra already means a truncated
  // sequence.
  if (extra < 0 || n - *i <= static_cast<size_t>(extra)) {
    ++*i;
    return kReplacement;
  }
  unsigned long cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char cc = s[*i + k];
    if ((cc & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: E2
      // 41 gives U+FFFD and then "A".
      ++*i;
      return kReplacement;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  static const unsigned long kMin[] = {0, 0x80, 0x800, 0x10000};
  *i += extra + 1;
  // Overlong forms are rejected here: C0 80 decodes to 0, below the two-byte minimum of 0x80, and
  // the whole sequence becomes one U+FFFD.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return static_cast<wchar_t>(cp);
}

void EncodeOne(unsigned long cp, std::string* out) {
  // Surrogates are not joined, so a pair held in two wide characters becomes two U+FFFD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The conversions below share the Win32 contract: measure without an output
// buffer, fill with one; 0 when the output does not fit.
template <typename T>
int Deliver(const std::basic_string<T>& result, T* out, int out_length) {
  int n = static_cast<int>(result.size());
  if (out == nullptr || out_length == 0) return n;
  if (n > out_length) return 0;
  // No terminator is written; the caller has to add one from the returned length.
  memcpy(out, result.data(), result.size() * sizeof(T));
  return n;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) out += DecodeOne(s, text.size(), &i);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) EncodeOne(static_cast<unsigned long>(c), &out);
  return out;
}

int AnsiToWideChars(const char* in, int in_length, wchar_t* out, int out_length) {
  if (in == nullptr || in_length <= 0) return 0;
  return Deliver(Utf8ToWide(std::string(in, in_length)), out, out_length);
}

int WideToAnsiChars(const wchar_t* in, int in_length, char* out, int out_length) {
  if (in == nullptr || in_length <= 0) return 0;
  return Deliver(WideToUtf8(std::wstring(in, in_length)), out, out_length);
}

std::string WideToThreadAnsi(const std::wstring& text) { return WideToUtf8(text); }

}  // namespace platform
