#include "base/sha256.h"

#include <string.h>

#include "base/hash_padding.h"
#include "base/sha256_blocks.h"
#include "base/strings/string_number_conversions.h"

namespace base {
namespace sha256_internal {

// One constant per round. The table has external linkage because the SHA-extension code loads it
// too, four words at a time.
const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBE(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

void ProcessBlocksPortable(uint32_t* state, const unsigned char* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) {
    // The message schedule kept as a ring of 16 words.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBE(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      if (i >= 16) {
        uint32_t w15 = w[(i - 15) & 15], w2 = w[(i - 2) & 15];
        uint32_t s0 = Rotr(w15, 7) ^ Rotr(w15, 18) ^ (w15 >> 3);
        uint32_t s1 = Rotr(w2, 17) ^ Rotr(w2, 19) ^ (w2 >> 10);
        // Slot i & 15 still holds word i - 16, so adding in place completes the recurrence. At i =
        // 16, slot 0 takes in words 1, 9 and 14 on top of word 0.
        w[i & 15] += s0 + w[(i - 7) & 15] + s1;
      }
      uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                    kRoundConstants[i] + w[i & 15];
      uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

}  // namespace sha256_internal

SHA256::SHA256(Engine engine)
    : process_(engine == Engine::kFastest && HasCpuExtensions()
                   ? &sha256_internal::ProcessBlocksShaNi
                   : &sha256_internal::ProcessBlocksPortable),
      state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

bool SHA256::HasCpuExtensions() {
  // A function-local static is initialised once, even when several threads arrive together, so the
  // processor is queried a single time.
  static const bool has = sha256_internal::CpuHasShaExtensions();
  return has;
}

void SHA256::Update(const void* data, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  total_ += len;
  if (used_ > 0) {
    // Tops up the waiting block before touching whole ones, which keeps the bytes in stream order.
    // If it still is not full, there is nothing to process yet.
    size_t take = len < 64 - used_ ? len : 64 - used_;
    memcpy(block_ + used_, p, take);
    used_ += take;
    p += take;
    len -= take;
    if (used_ < 64) return;
    process_(state_, block_, 1);
    used_ = 0;
  }
  // Whole blocks are hashed straight from the caller's memory in one call. With an empty buffer,
  // 200 bytes make 3 blocks, move p on by 192 and leave 8 to store.
  if (len >= 64) {
    process_(state_, p, len / 64);
    p += len & ~size_t{63};
    len &= 63;
  }
  if (len > 0) memcpy(block_, p, len);
  // used_ is below 64 whenever Update returns; the subtraction above and the padding length in
  // Final both rely on that.
  used_ = len;
}

void SHA256::Final(unsigned char hash[kSHA256Length]) {
  unsigned char pad[kMaxLengthPaddingBytes];
  Update(pad, LengthPadding(total_, used_, pad));
  StoreBigEndian(state_, 8, hash);
}

void SHA256HashBytes(const void* data, size_t len, unsigned char hash[kSHA256Length]) {
  SHA256 sha;
  sha.Update(data, len);
  sha.Final(hash);
}

std::string SHA256DigestToHex(const unsigned char hash[kSHA256Length]) {
  return LowerHex(hash, kSHA256Length);
}

}  // namespace base
