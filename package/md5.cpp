/*
 * Computes an MD5 digest over data that arrives in pieces of any size. MD5Init sets the starting
 * state, MD5Update may then run any number of times, and MD5Final pads the message, writes the
 * digest and clears the context. Between calls the context holds the four state words, the message
 * length in bits and the bytes that do not yet fill a 64-byte block. Transform does the mixing and
 * only ever sees whole blocks, taken from the context's buffer or directly from the caller's
 * memory.
 */
#include "package/md5.h"

#include <string.h>

#include "base/strings/string_number_conversions.h"

namespace package {
namespace {

// Builds the word from single bytes, so neither the alignment of p nor the host's byte order
// matters: 01 02 03 04 gives 0x04030201. Each byte is widened first, because shifting a promoted
// int left by 24 could reach its sign bit.
inline uint32_t LoadLE(const unsigned char* p) {
  // Compilers turn this into one load on little-endian machines.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
         (uint32_t{p[3]} << 24);
}

// n must lie between 1 and 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The four auxiliary functions, in the forms that need the fewest operations.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))  // the two terms share no bits
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// The message word and constant go in first: they do not wait for b, c, d.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += (x) + (t);                      \
  (a) += f((b), (c), (d));               \
  (a) = Rotl((a), (s)) + (b)

// Processes |blocks| consecutive 64-byte blocks straight from the caller's
// memory, so a large buffer is hashed without copying.
void Transform(uint32_t state[4], const unsigned char* p, size_t blocks) {
  // The state lives in locals across all blocks and is stored back once after the loop, so zero
  // blocks leave it unchanged.
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, p += 64) {
    const uint32_t x0 = LoadLE(p), x1 = LoadLE(p + 4), x2 = LoadLE(p + 8), x3 = LoadLE(p + 12),
                   x4 = LoadLE(p + 16), x5 = LoadLE(p + 20), x6 = LoadLE(p + 24),
                   x7 = LoadLE(p + 28), x8 = LoadLE(p + 32), x9 = LoadLE(p + 36),
                   x10 = LoadLE(p + 40), x11 = LoadLE(p + 44), x12 = LoadLE(p + 48),
                   x13 = LoadLE(p + 52), x14 = LoadLE(p + 56), x15 = LoadLE(p + 60);
    // The values from before this block are kept because they are added back after the 64 steps.
    const uint32_t sa = a, sb = b, sc = c, sd = d;

    // Each step overwrites one variable and the next step uses it as its b operand, so the steps
    // form a chain and cannot be reordered. This round takes the words in order.
    MD5_STEP(MD5_F, a, b, c, d, x0, 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x1, 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x2, 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x3, 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x4, 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x5, 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x6, 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x7, 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x8, 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x9, 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x10, 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x11, 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x12, 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x13, 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x14, 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x15, 0x49b40821, 22);

    // Here the word index starts at 1 and advances by 5 modulo 16: 1, 6, 11, 0 and so on.
    MD5_STEP(MD5_G, a, b, c, d, x1, 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x6, 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x11, 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x0, 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x5, 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x10, 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x15, 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x4, 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x9, 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x14, 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x3, 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x8, 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x13, 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x2, 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x7, 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x12, 0x8d2a4c8a, 20);

    // The index starts at 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, x5, 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x8, 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x11, 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x14, 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x1, 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x4, 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x7, 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x10, 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x13, 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x0, 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x3, 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x6, 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x9, 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x12, 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x15, 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x2, 0xc4ac5665, 23);

    // The index starts at 0 and advances by 7 modulo 16: 0, 7, 14, 5.
    MD5_STEP(MD5_I, a, b, c, d, x0, 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x7, 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x14, 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x5, 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x12, 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x3, 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x10, 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x1, 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x8, 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x15, 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x6, 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x13, 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x4, 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x11, 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x2, 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x9, 0xeb86d391, 21);

    // These sums wrap modulo 2^32, as MD5 requires, and become the input of the next block.
    a += sa;
    b += sb;
    c += sc;
    d += sd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

}  // namespace

// The buffer needs no clearing: a bit count of zero marks all of it as unused.
void MD5Init(MD5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->bit_count = 0;
}

void MD5Update(MD5Context* context, const void* data, size_t length) {
  if (length == 0) return;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // The fill level of the buffer is derived from the total, not stored: after 100 bytes the count
  // is 800 bits, and 100 & 63 gives 36 buffered bytes.
  size_t used = static_cast<size_t>((context->bit_count >> 3) & 63);
  context->bit_count += static_cast<uint64_t>(length) << 3;
  if (used > 0) {
    // Tops up the partial block first. With 36 bytes buffered and 50 arriving, 28 complete the
    // block and 22 go on to the code below.
    size_t take = length < 64 - used ? length : 64 - used;
    memcpy(context->buffer + used, p, take);
    p += take;
    length -= take;
    if (used + take < 64) return;
    Transform(context->state, context->buffer, 1);
  }
  if (length >= 64) {
    Transform(context->state, p, length / 64);
    // The pointer moves before length is reduced, because the distance comes from the full length:
    // 200 bytes advance it by 192 and leave 8.
    p += length & ~size_t{63};
    length &= 63;
  }
  // The buffer is empty here, either from the start or because its block was just hashed, so the
  // tail goes to its beginning.
  if (length > 0) memcpy(context->buffer, p, length);
}

void MD5Final(unsigned char digest[kMD5Length], MD5Context* context) {
  // Taken before the padding is added, since MD5Update counts the padding too and the trailer must
  // hold the message length alone.
  uint64_t bits = context->bit_count;
  size_t used = static_cast<size_t>((bits >> 3) & 63);
  // The longest padding is 64 bytes, at 56 bytes buffered, and the 8 length bytes bring it to 72.
  unsigned char pad[72] = {0x80};
  // Leaves exactly 8 bytes free at the end of a block. With 3 bytes buffered it is 53 (3 + 53 + 8
  // = 64); with 60 the length no longer fits, so it is 60 and a second block is used (128).
  size_t pad_length = used < 56 ? 56 - used : 120 - used;
  for (int i = 0; i < 8; ++i) pad[pad_length + i] = static_cast<unsigned char>(bits >> (8 * i));
  // This ends on a block boundary, so the state is final when it returns.
  MD5Update(context, pad, pad_length + 8);
  for (int i = 0; i < 4; ++i) {
    // Low byte first, the same order LoadLE reads: a word 0x67452301 comes out as 01 23 45 67.
    for (int k = 0; k < 4; ++k)
      digest[4 * i + k] = static_cast<unsigned char>(context->state[i] >> (8 * k));
  }
  // Wipes the message remains and the state; the context needs MD5Init before it is used again.
  memset(context, 0, sizeof(*context));
}

std::string MD5DigestToBase16(const unsigned char digest[kMD5Length]) {
  return base::LowerHex(digest, kMD5Length);
}

}  // namespace package
