// The checks a build with release keys makes on the manifest before it
// downloads anything: the signature by one of the keys over the manifest's
// values and the channel asked for, the package's size and SHA-256, and the
// optional expiry. A build without keys makes none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "release/release_key.h"

namespace release {

// Characters read of "size", "sha256", "expires" and "sig": more than any
// valid value has, so a value cut to fit never passes its format check.
constexpr size_t kSignedValueChars = 256;

// Section "main" of a manifest, values as read (an absent key is empty).
struct ManifestValues {
  std::string ver, md5, url, size, sha256, expires, sig;
};

// What the signature vouches for about the package.
struct SignedPackage {
  int64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

enum class ManifestCheck {
  kOk,
  kNoSignature,       // no "sig"
  kNotAscii,          // a signed value holds a byte outside printable ASCII
  kNoSize,            // no "size"
  kBadSize,           // "size" is not a decimal byte count above 0
  kNoSha256,          // no "sha256"
  kBadSha256,         // "sha256" is not 64 hexadecimal digits
  kBadExpires,        // "expires" is present but not decimal Unix seconds
  kBadSignature,      // "sig" is not base64 of a minimal DER ECDSA signature
  kSignatureInvalid,  // no key verifies it over these values and this channel
  kExpired,           // the time is past "expires"
  kCount
};

// The updater's log line for a failed check ("[update] Run Update...").
const char* ManifestCheckLogLine(ManifestCheck check);
// A sentence for people (qbtool verify-release).
const char* ManifestCheckMessage(ManifestCheck check);

// The bytes that are signed: one LF-terminated line each, digests lower-cased.
std::string SignedMessage(const ManifestValues& values, const std::string& channel);

// Runs the checks in the order of the enumeration and stops at the first
// that fails. `now` is Unix seconds. On kOk, *package holds the signed size
// and digest.
ManifestCheck CheckSignedManifest(const ManifestValues& values, const std::string& channel,
                                  const std::vector<ReleaseKey>& keys, int64_t now,
                                  SignedPackage* package);

}  // namespace release
