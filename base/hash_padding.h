// The end of a SHA-1 or SHA-256 message, the same in both: the padding
// (0x80, zeros up to 8 bytes short of a block's end, the message's length in
// bits, big-endian) and the state words written out big-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace base {

constexpr size_t kMaxLengthPaddingBytes = 72;

// The padding after a message of `total` bytes, `used` of them in the last
// partial block, into pad; returns its length.
inline size_t LengthPadding(uint64_t total, size_t used, unsigned char pad[kMaxLengthPaddingBytes]) {
  const uint64_t bits = total * 8;
  memset(pad, 0, kMaxLengthPaddingBytes);
  pad[0] = 0x80;
  const size_t zeros_end = used < 56 ? 56 - used : 120 - used;
  for (int i = 0; i < 8; ++i) pad[zeros_end + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  return zeros_end + 8;
}

inline void StoreBigEndian(const uint32_t* words, size_t count, unsigned char* out) {
  for (size_t i = 0; i < count; ++i) {
    out[4 * i] = static_cast<unsigned char>(words[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(words[i]);
  }
}

}  // namespace base
