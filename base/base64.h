// Base64 of the standard alphabet with padding (RFC 4648, section 4).
#pragma once

#include <string>

namespace base {

// Strict: the length is a multiple of four, "=" only as the last one or two
// characters, no white space, and the bits left over after the last byte
// are zero, so each byte string has exactly one accepted text. On failure
// |output| is left as it was.
bool Base64Decode(const std::string& text, std::string* output);

}  // namespace base
