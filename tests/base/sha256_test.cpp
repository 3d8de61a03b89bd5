/*
 * Checks SHA-256 against known digests and then against itself: the portable engine's digest of a
 * whole buffer is the reference for the one-call function, the fastest engine and input fed in
 * pieces. Digest runs one context through construction, Update and Final and returns hex, so
 * mismatches print readably. RandomBytes supplies seeded data, so a failing length can be
 * reproduced.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/sha256.h"

namespace {

std::string Digest(const std::string& data, base::SHA256::Engine engine) {
  base::SHA256 sha(engine);
  sha.Update(data.data(), data.size());
  unsigned char hash[base::kSHA256Length];
  sha.Final(hash);
  return base::SHA256DigestToHex(hash);
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // The standard fixes the mt19937 sequence for a seed, so the same length and seed give the same
  // bytes everywhere; each character keeps the low byte of one draw.
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

const base::SHA256::Engine kEngines[] = {base::SHA256::Engine::kFastest,
                                         base::SHA256::Engine::kPortable};

TEST(SHA256, Fips180Examples) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (base::SHA256::Engine engine : kEngines) {
    for (const Case& c : cases) {
      EXPECT_EQ(Digest(c.input, engine), c.digest)
          << c.input.size() << " bytes, engine " << static_cast<int>(engine);
    }
  }
}

TEST(SHA256, OneCallFormMatchesTheContext) {
  // 4097 bytes are 64 full blocks and one byte more, so both a long run of blocks and a tail are
  // covered.
  std::string data = RandomBytes(4097, 1);
  unsigned char hash[base::kSHA256Length];
  base::SHA256HashBytes(data.data(), data.size(), hash);
  EXPECT_EQ(base::SHA256DigestToHex(hash), Digest(data, base::SHA256::Engine::kPortable));
}

// Lengths around the padding boundaries (55/56 bytes in the last block) and
// pieces of every size up to a few blocks: the digest must not depend on how
// the input is cut, nor on which block function runs.
TEST(SHA256, PiecesAndEnginesAgree) {
  const bool extensions = base::SHA256::HasCpuExtensions();
  for (size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 65537u}) {
    std::string data = RandomBytes(n, static_cast<unsigned>(n));
    const std::string whole = Digest(data, base::SHA256::Engine::kPortable);
    if (extensions) {
      EXPECT_EQ(Digest(data, base::SHA256::Engine::kFastest), whole) << n;
    }
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
      for (base::SHA256::Engine engine : kEngines) {
        base::SHA256 sha(engine);
        // The last piece is cut to what remains: 65 bytes in pieces of 63 become updates of 63 and
        // 2. With no data the loop makes no Update call, so Final runs on a fresh context.
        for (size_t at = 0; at < data.size(); at += piece) {
          sha.Update(data.data() + at, std::min(piece, data.size() - at));
        }
        unsigned char hash[base::kSHA256Length];
        sha.Final(hash);
        EXPECT_EQ(base::SHA256DigestToHex(hash), whole) << n << " bytes in pieces of " << piece;
      }
    }
  }
}

}  // namespace
