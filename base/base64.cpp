/*
 * Decodes Base64 text by collecting six bits per character and giving out a byte whenever eight
 * are held. The bytes are built in a local string and swapped into the output only after the last
 * check.
 */
#include "base/base64.h"

#include <cstdint>

namespace base {
namespace {

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool Base64Decode(const std::string& text, std::string* output) {
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  // A non-empty text has at least four characters here, so looking at the last two is in range.
  if (!text.empty() && text[text.size() - 1] == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t digits = text.size() - padding;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < digits; ++i) {
    int v = SextetOf(text[i]);
    if (v < 0) return false;
    // Old bits fall off the top of the unsigned value; only the lowest |held| count. "TWE=" gives
    // 18 bits: "M", "a" and two zero bits over.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  // One "=" leaves 2 bits over, two leave 4; they must be zero.
  if (held > 0 && (bits & ((1u << held) - 1)) != 0) return false;
  output->swap(bytes);
  return true;
}

}  // namespace base
