/*
 * Checks the conversion of a DER-encoded signature into two 32-byte halves, r and then s. Small
 * helpers assemble the DER from its parts, so a case can bend one length, tag or value and leave
 * the rest intact. Accepted forms are compared half by half, and the refused ones show that a
 * signature has a single accepted encoding.
 */
#include <gtest/gtest.h>

#include <string>

#include "release/signature_der.h"

namespace {

// Takes numbers instead of a literal so that zero bytes stay in the string.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Writes the value as given, without adding or removing a leading zero, which lets the cases build
// wrong integers too. The length is one byte, so values must stay under 128 bytes.
std::string Integer(const std::string& value) {
  return Bytes({0x02, static_cast<int>(value.size())}) + value;
}

// Also uses the one-byte length. The longest content here, two integers of 32 bytes, takes 2 * 34
// = 68 bytes.
std::string Sequence(const std::string& content) {
  return Bytes({0x30, static_cast<int>(content.size())}) + content;
}

// 32 bytes with the top bit set (needs a leading zero in DER) and a small one.
const std::string kHighR = std::string(1, '\x80') + std::string(31, '\x11');
const std::string kSmallS = Bytes({0x01, 0x02});

// Short values are filled with zeros on the left: 05 becomes 31 zero bytes and then 05. A leading
// zero that merely keeps a high bit from meaning a negative number is dropped, so 33 bytes give
// 32.
TEST(DerSignature, MinimalFormsGiveRightAlignedScalars) {
  struct Case {
    const char* what;
    std::string der;
    std::string r, s;  // the 32-byte halves expected
  } cases[] = {
      {"leading zero before a high bit", Sequence(Integer('\0' + kHighR) + Integer(kSmallS)),
       kHighR, std::string(30, '\0') + kSmallS},
      {"both full 32 bytes without high bit",
       Sequence(Integer(std::string(32, '\x7f')) + Integer(std::string(32, '\x01'))),
       std::string(32, '\x7f'), std::string(32, '\x01')},
      {"one-byte scalars", Sequence(Integer(Bytes({0x05})) + Integer(Bytes({0x7f}))),
       std::string(31, '\0') + "\x05", std::string(31, '\0') + "\x7f"},
  };
  for (const Case& c : cases) {
    unsigned char raw[release::kRawSignatureLength];
    ASSERT_TRUE(release::DerSignatureToRaw(c.der, raw)) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 32), c.r) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw) + 32, 32), c.s) << c.what;
  }
}

TEST(DerSignature, RefusesEverythingButMinimalDer) {
  // r takes 35 bytes (tag, length 33, zero, 32 value bytes) and s takes 4, so the right sequence
  // length is 39. The two wrong-length cases claim 40 and 38 over the same bytes.
  const std::string r = Integer('\0' + kHighR), s = Integer(kSmallS);
  const std::string good = Sequence(r + s);
  struct Case {
    const char* what;
    std::string der;
  } cases[] = {
      {"empty", ""},
      {"trailing byte", good + '\0'},
      {"sequence length too long", Bytes({0x30, static_cast<int>(r.size() + s.size() + 1)}) + r + s},
      {"sequence length too short", Bytes({0x30, static_cast<int>(r.size() + s.size() - 1)}) + r + s},
      {"long-form sequence length", Bytes({0x30, 0x81, static_cast<int>(r.size() + s.size())}) + r + s},
      {"not a sequence", Bytes({0x31, static_cast<int>(r.size() + s.size())}) + r + s},
      {"third integer", Sequence(r + s + Integer(kSmallS))},
      {"one integer", Sequence(r)},
      {"needless leading zero", Sequence(Integer(Bytes({0x00, 0x05})) + s)},
      {"negative r", Sequence(Integer(kHighR) + s)},
      {"negative s", Sequence(r + Integer(Bytes({0x80})))},
      {"zero r", Sequence(Integer(Bytes({0x00})) + s)},
      {"empty integer", Sequence(Integer("") + s)},
      {"33 value bytes", Sequence(Integer(Bytes({0x01}) + std::string(32, '\x11')) + s)},
      {"34 bytes with zero", Sequence(Integer(Bytes({0x00, 0x00}) + kHighR) + s)},
      {"integer runs past the end", Sequence(Bytes({0x02, 0x21}) + kHighR)},
      {"not an integer", Sequence(Bytes({0x04, 0x02, 0x01, 0x02}) + s)},
      {"long-form integer length", Sequence(Bytes({0x02, 0x81, 0x02, 0x01, 0x02}) + s)},
  };
  // The label is printed on failure, as the DER itself is not readable.
  for (const Case& c : cases) {
    unsigned char raw[release::kRawSignatureLength];
    EXPECT_FALSE(release::DerSignatureToRaw(c.der, raw)) << c.what;
  }
}

}  // namespace
