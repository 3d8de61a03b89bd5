/*
 * Searches the raw bytes of a program for a marked text block and parses it strictly into host,
 * signing policy and keys. FindBuildInfo tries the occurrences of the head line in turn, and
 * ParseAt fills a local result that reaches the caller only once the whole block has proved valid.
 * KeyFingerprint stands apart from that search and hashes a key in its rebuilt DER form.
 */
#include "release/build_info.h"

#include <string.h>

#include "base/sha256.h"

namespace release {
namespace {

constexpr char kHead[] = "qbupdate-build-info-v1\n";
// The 27 bytes before the point in a P-256 SubjectPublicKeyInfo.
const unsigned char kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                     0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                     0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

// Upper-case digits give -1, so a key has only one accepted spelling.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseKey(const std::string& hex, ReleaseKey* key) {
  if (hex.size() != 2 * sizeof(key->xy)) return false;
  for (size_t i = 0; i < sizeof(key->xy); ++i) {
    int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The digits "4a" give 4 << 4 | 10, which is 74.
    key->xy[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

bool ParseAt(const std::string& bytes, size_t pos, BuildInfo* info) {
  BuildInfo out;
  bool have_host = false, have_unsigned = false;
  // A text of a few keys; more than this is not one.
  const size_t limit = pos + 16384;
  for (;;) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos || end > limit) return false;
    const std::string line = bytes.substr(pos, end - pos);
    pos = end + 1;
    if (line == "end") break;
    // A second host= line fails this test, matches no later branch and so rejects the block.
    if (line.compare(0, 5, "host=") == 0 && !have_host) {
      out.host = line.substr(5);
      have_host = true;
    } else if ((line == "unsigned=allowed" || line == "unsigned=refused") && !have_unsigned) {
      out.unsigned_allowed = line == "unsigned=allowed";
      have_unsigned = true;
    } else if (line.compare(0, 4, "key=") == 0) {
      ReleaseKey key;
      if (!ParseKey(line.substr(4), &key)) return false;
      out.keys.push_back(key);
    } else {
      return false;
    }
  }
  // Keys and the unsigned permission exclude each other: "allowed" needs an empty key list,
  // "refused" at least one key.
  if (!have_host || !have_unsigned || out.unsigned_allowed != out.keys.empty()) return false;
  *info = out;
  return true;
}

}  // namespace

bool FindBuildInfo(const std::string& bytes, BuildInfo* info) {
  // The head can occur in the bytes without a block behind it, so a failed parse resumes the
  // search one byte on.
  for (size_t at = bytes.find(kHead); at != std::string::npos; at = bytes.find(kHead, at + 1)) {
    if (ParseAt(bytes, at + sizeof(kHead) - 1, info)) return true;
  }
  return false;
}

std::string KeyFingerprint(const ReleaseKey& key) {
  unsigned char spki[sizeof(kSpkiPrefix) + sizeof(key.xy)];
  memcpy(spki, kSpkiPrefix, sizeof(kSpkiPrefix));
  memcpy(spki + sizeof(kSpkiPrefix), key.xy, sizeof(key.xy));
  unsigned char digest[base::kSHA256Length];
  base::SHA256HashBytes(spki, sizeof(spki), digest);
  return base::SHA256DigestToHex(digest);
}

}  // namespace release
