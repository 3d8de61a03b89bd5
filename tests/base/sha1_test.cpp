/*
 * Checks the one-shot SHA-1 helper against known digests, from the empty message to a million
 * bytes, comparing the raw result as lowercase hex.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/sha1.h"
#include "base/strings/string_number_conversions.h"

namespace {

TEST(SHA1, Fips180Examples) {
  // The 56-byte and 64-byte inputs both push the padding into an extra block.
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
  };
  for (const Case& c : cases) {
    std::string digest = base::SHA1HashString(c.input);
    ASSERT_EQ(digest.size(), base::kSHA1Length);
    EXPECT_EQ(base::LowerHex(digest.data(), digest.size()), c.digest) << c.input.size();
  }
}

}  // namespace
