// SHA-1 (FIPS 180-4). Used where a stable fingerprint of local facts is
// needed (the machine id); not for anything that must resist collisions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

constexpr size_t kSHA1Length = 20;  // bytes of a SHA-1 digest

// The 20-byte digest of |str|, as a byte string.
std::string SHA1HashString(const std::string& str);

// Writes the 20-byte digest of |data| into |hash|.
void SHA1HashBytes(const unsigned char* data, size_t len, unsigned char* hash);

}  // namespace base
