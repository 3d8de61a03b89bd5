/*
 * Checks that a P-256 public key is read into 64 raw bytes, X and then Y, from its PEM text or
 * from the DER inside it. The PEM tests cover the armour and the base64, the DER test covers the
 * fixed head in front of the point. Each refusal case changes a good key in one place.
 */
#include <gtest/gtest.h>

#include <string>

#include "release/release_key.h"

namespace {

// A P-256 public key as "openssl ec -pubout" writes it: the fixed 27-byte
// SubjectPublicKeyInfo head and then X and Y (here the curve's generator).
const char kGeneratorPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEaxfR8uEsQkf4vOblY6RA8ncDfYEt\n"
    "6zOg9KE5RdiYwpZP40Li/hp/m47n60p8D54WK84zV2sxXs7LtkBoN79R9Q==\n"
    "-----END PUBLIC KEY-----\n";
// The first eight bytes of X and the last eight of Y, so that both ends of the 64 bytes are
// compared.
const unsigned char kGeneratorX[] = {0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47};
const unsigned char kGeneratorYEnd[] = {0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5};

TEST(ReleaseKey, ReadsTheOpensslPublicKeyForm) {
  // The second text has a line in front of the armour, which the reader must pass over.
  for (std::string pem : {std::string(kGeneratorPem), std::string("comment\r\n") + kGeneratorPem}) {
    release::ReleaseKey key;
    ASSERT_TRUE(release::ParseReleaseKeyPem(pem, &key));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key.xy), 8),
              std::string(reinterpret_cast<const char*>(kGeneratorX), 8));
    // Y ends at byte 64, so its last eight bytes start at 64 - 8 = 56.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key.xy) + 56, 8),
              std::string(reinterpret_cast<const char*>(kGeneratorYEnd), 8));
  }
}

TEST(ReleaseKey, RefusesOtherKeysAndDamage) {
  const std::string good = kGeneratorPem;
  // Changes the first match alone: with PUBLIC KEY replaced, the BEGIN line says PRIVATE KEY and
  // the END line keeps its old words. The searched text must occur in the key, or replace throws.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* what;
    std::string pem;
  } cases[] = {
      {"no armour", good.substr(good.find('\n') + 1)},
      {"no end line", good.substr(0, good.find("-----END"))},
      {"cut short", replaced("N79R9Q==", "N79R")},
      {"private key armour", replaced("PUBLIC KEY", "PRIVATE KEY")},
      {"bad base64", replaced("MFkw", "MF*w")},
  };
  for (const Case& c : cases) {
    release::ReleaseKey key;
    EXPECT_FALSE(release::ParseReleaseKeyPem(c.pem, &key)) << c.what;
  }
}

TEST(ReleaseKey, OnlyTheUncompressedP256FormIsAKey) {
  // The length is given because the head holds a zero byte at index 25, where a plain literal
  // would end.
  const std::string head(
      "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01"
      "\x07\x03\x42\x00\x04",
      27);
  const std::string point(64, '\x42');
  release::ReleaseKey key;
  ASSERT_TRUE(release::ParseReleaseKeyDer(head + point, &key));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key.xy), 64), point);
  // Swaps one byte and keeps the length at 27 + 64 = 91, so these cases are refused for their
  // content and not for their size.
  auto changed = [&](size_t at, char to) {
    std::string s = head + point;
    s[at] = to;
    return s;
  };
  struct Case {
    const char* what;
    std::string der;
  } cases[] = {
      {"other curve (last OID byte)", changed(22, '\x08')},
      {"other algorithm", changed(12, '\x02')},
      {"compressed point", changed(26, '\x02')},
      {"unused bits in the bit string", changed(25, '\x01')},
      {"trailing byte", head + point + '\0'},
      {"point cut short", head + point.substr(1)},
  };
  for (const Case& c : cases) EXPECT_FALSE(release::ParseReleaseKeyDer(c.der, &key)) << c.what;
}

}  // namespace
