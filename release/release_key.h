// The publisher's ECDSA P-256 public keys that a release must be signed with.
#pragma once

#include <string>
#include <vector>

namespace release {

// An uncompressed curve point: X then Y, 32 bytes each, big-endian.
struct ReleaseKey {
  unsigned char xy[64];
};

// The SubjectPublicKeyInfo of a P-256 key ("openssl ec -pubout" writes it):
// exactly the 91-byte form with an uncompressed point. Anything else (another
// curve, a compressed point, trailing bytes) is refused.
bool ParseReleaseKeyDer(const std::string& der, ReleaseKey* key);

// The same inside PEM armour ("-----BEGIN PUBLIC KEY-----" ... "END").
bool ParseReleaseKeyPem(const std::string& pem, ReleaseKey* key);

// The keys built into this program (the QB_RELEASE_KEYS setting of the
// build); empty in a build without keys, which then checks MD5 only.
const std::vector<ReleaseKey>& BuiltInReleaseKeys();

}  // namespace release
