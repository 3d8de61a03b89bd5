// The checks a build with release keys makes on the manifest before it
// downloads anything: the signature by one of the keys over the manifest's
// values and the channel asked for, the package's size and SHA-256, the
// release's file list, the base of a delta, and the issue and expiry times.
// A build without keys makes none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "release/release_key.h"

namespace release {

// Characters read of each signed value but "url" and "full_url": more than
// any valid value has, so a value cut to fit never passes its format check.
constexpr size_t kSignedValueChars = 256;

// Section "main" of a manifest, values as read (an absent key is empty).
// "issued" marks the second form of the signed text: with it come the file
// list ("files", the SHA-256 of the list at "files_url"), the base of a
// delta ("base") and, for a delta, the full package it stands in for
// ("full_url", "full_size", "full_sha256", "full_md5").
struct ManifestValues {
  std::string ver, md5, url, size, sha256, expires, sig;
  std::string issued, files, files_url, base, full_url, full_size, full_sha256, full_md5;
};

// One package the signature vouches for.
struct SignedPackage {
  std::string url;
  int64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string md5;     // as the manifest writes it
};

// What the signature vouches for about the release.
struct SignedRelease {
  SignedPackage package;     // the one the manifest names (a delta or the full one)
  bool second_form = false;  // signed as qbupdate-manifest-v2
  int64_t issued = 0;        // Unix seconds; 0 in the first form
  int64_t expires = 0;       // Unix seconds; 0 when there is none
  std::string files_sha256;  // the file list's SHA-256 (second form)
  std::string files_url;
  std::string base;          // a delta's base version, else empty
  SignedPackage full;        // a delta's full package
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
  kBadIssued,         // "issued" is not decimal Unix seconds
  kBadFileList,       // second form without a well-formed "files" and "files_url"
  kBadBase,           // "base" is not a version, or a delta lacks its full package
  kDeltaUnsigned,     // first form with values of the second (a delta signed as v1)
  kBadSignature,      // "sig" is not base64 of a minimal DER ECDSA signature, low S
  kSignatureInvalid,  // no key verifies it over these values and this channel
  kExpired,           // the time is past "expires"
  kCount
};

// Every value of section "main" the checks use, read from the manifest's
// text as the update run reads it, "sig" in its bare form. False when a
// value holds a character outside printable ASCII: it is refused before any
// conversion (kNotAscii).
bool ReadManifestValues(const std::wstring& text, ManifestValues* values);

// The updater's log line for a failed check ("[update] Run Update...").
const char* ManifestCheckLogLine(ManifestCheck check);
// A sentence for people (qbtool verify-release).
const char* ManifestCheckMessage(ManifestCheck check);

// The bytes that are signed: one LF-terminated line each, digests
// lower-cased; the second form when "issued" is present.
std::string SignedMessage(const ManifestValues& values, const std::string& channel);

// Runs the checks in the order of the enumeration and stops at the first
// that fails. `now` is Unix seconds: the later of the two clocks the caller
// trusts (see UpdateGate). On kOk, *release holds the signed values.
ManifestCheck CheckSignedManifest(const ManifestValues& values, const std::string& channel,
                                  const std::vector<ReleaseKey>& keys, int64_t now,
                                  SignedRelease* release);

}  // namespace release
