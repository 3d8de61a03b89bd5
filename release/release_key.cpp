#include "release/release_key.h"

#include <string.h>

#include "base/base64.h"

namespace release {
namespace {

// SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID prime256v1 }, BIT STRING
// { no unused bits, 0x04 (uncompressed) ... } }: all but the 64 point bytes.
const unsigned char kP256SpkiPrefix[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04,
};
constexpr size_t kSpkiLength = sizeof(kP256SpkiPrefix) + sizeof(ReleaseKey::xy);

const char kPemBegin[] = "-----BEGIN PUBLIC KEY-----";
const char kPemEnd[] = "-----END PUBLIC KEY-----";

}  // namespace

bool ParseReleaseKeyDer(const std::string& der, ReleaseKey* key) {
  if (der.size() != kSpkiLength) return false;
  if (memcmp(der.data(), kP256SpkiPrefix, sizeof(kP256SpkiPrefix)) != 0) return false;
  memcpy(key->xy, der.data() + sizeof(kP256SpkiPrefix), sizeof(key->xy));
  return true;
}

bool ParseReleaseKeyPem(const std::string& pem, ReleaseKey* key) {
  size_t begin = pem.find(kPemBegin);
  if (begin == std::string::npos) return false;
  begin += strlen(kPemBegin);
  size_t end = pem.find(kPemEnd, begin);
  if (end == std::string::npos) return false;
  // The body is base64 cut into lines; only line breaks and blanks may sit
  // between the pieces.
  std::string body;
  for (size_t i = begin; i < end; ++i) {
    char c = pem[i];
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    body += c;
  }
  std::string der;
  return base::Base64Decode(body, &der) && ParseReleaseKeyDer(der, key);
}

}  // namespace release
