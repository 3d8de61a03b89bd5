#include "base/sha1.h"

#include <string.h>

#include "base/hash_padding.h"

namespace base {
namespace {

// n must be 1 to 31, because shifting a 32-bit value by 32 is undefined.
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t LoadBE(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

class SHA1 {
 public:
  void Update(const unsigned char* data, size_t len) {
    if (len == 0) return;
    total_ += len;
    // Blocks are cut from the whole stream, not per call, so a partly filled one is completed
    // first: with 60 bytes buffered, 10 new ones give 4 to the block and leave 6.
    if (used_ > 0) {
      size_t take = len < 64 - used_ ? len : 64 - used_;
      memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      len -= take;
      if (used_ < 64) return;
      Process(block_);
      used_ = 0;
    }
    for (; len >= 64; data += 64, len -= 64) Process(data);
    if (len > 0) memcpy(block_, data, len);
    used_ = len;
  }

  void Final(unsigned char* hash) {
    unsigned char pad[kMaxLengthPaddingBytes];
    Update(pad, LengthPadding(total_, used_, pad));
    StoreBigEndian(h_, 5, hash);
  }

 private:
  void Process(const unsigned char* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = LoadBE(p + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
  }

  uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  unsigned char block_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

}  // namespace

void SHA1HashBytes(const unsigned char* data, size_t len, unsigned char* hash) {
  SHA1 sha;
  sha.Update(data, len);
  sha.Final(hash);
}

std::string SHA1HashString(const std::string& str) {
  unsigned char hash[kSHA1Length];
  SHA1HashBytes(reinterpret_cast<const unsigned char*>(str.data()), str.size(), hash);
  return std::string(reinterpret_cast<const char*>(hash), kSHA1Length);
}

}  // namespace base
