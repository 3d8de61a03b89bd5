// The signature's two encodings: base64 and DER. Each accepts exactly one
// form per value, so whatever decodes must encode back to the very input:
// base64 to the same text, the DER signature to the same minimal DER.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "release/signature_der.h"
#include "base/base64.h"

namespace {

std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string MinimalInteger(const unsigned char* scalar) {
  size_t skip = 0;
  while (skip < 31 && scalar[skip] == 0) ++skip;
  std::string value(reinterpret_cast<const char*>(scalar) + skip, 32 - skip);
  if (static_cast<uint8_t>(value[0]) & 0x80) value.insert(value.begin(), '\0');
  return std::string(1, '\x02') + static_cast<char>(value.size()) + value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string decoded;
  if (base::Base64Decode(input, &decoded) && Base64Encode(decoded) != input) abort();

  unsigned char raw[release::kRawSignatureLength];
  if (release::DerSignatureToRaw(input, raw)) {
    const std::string content = MinimalInteger(raw) + MinimalInteger(raw + 32);
    if (std::string(1, '\x30') + static_cast<char>(content.size()) + content != input) abort();
  }
  return 0;
}
