#include "release/signed_manifest.h"

#include "release/check_text.h"
#include "release/p256_verify.h"
#include "release/signature_der.h"
#include "base/base64.h"
#include "base/sha256.h"

namespace release {
namespace {

const CheckText kCheckTexts[] = {
    {"[update] Run Update...Check Manifest Signature OK", "the signed manifest holds"},
    {"[update] Run Update...MANIFEST NOT SIGNED", "the manifest has no sig"},
    {"[update] Run Update...MANIFEST VALUE NOT ASCII",
     "a signed value holds a character outside printable ASCII"},
    {"[update] Run Update...MANIFEST HAS NO SIZE", "the manifest has no size"},
    {"[update] Run Update...MANIFEST SIZE INVALID",
     "size is not a decimal byte count above 0"},
    {"[update] Run Update...MANIFEST HAS NO SHA256", "the manifest has no sha256"},
    {"[update] Run Update...MANIFEST SHA256 INVALID", "sha256 is not 64 hexadecimal digits"},
    {"[update] Run Update...MANIFEST EXPIRES INVALID",
     "expires is not a decimal number of Unix seconds"},
    {"[update] Run Update...MANIFEST SIG INVALID",
     "sig is not base64 of a DER ECDSA signature in its minimal form"},
    {"[update] Run Update...SIGNATURE NOT VERIFIED",
     "no key verifies the signature over these values and this channel"},
    {"[update] Run Update...MANIFEST EXPIRED", "the manifest is past its expires time"},
};
static_assert(sizeof(kCheckTexts) / sizeof(kCheckTexts[0]) ==
                  static_cast<size_t>(ManifestCheck::kCount),
              "one text per check");

// At most 18 digits, so the value fits in 63 bits.
constexpr size_t kMaxDecimalDigits = 18;

bool ParseDecimal(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > kMaxDecimalDigits) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsPrintableAscii(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool AnyKeyVerifies(const std::vector<ReleaseKey>& keys, const std::string& message,
                    const unsigned char* signature) {
  unsigned char digest[base::kSHA256Length];
  base::SHA256HashBytes(message.data(), message.size(), digest);
  for (const ReleaseKey& key : keys) {
    if (VerifyP256(key, digest, signature)) return true;
  }
  return false;
}

}  // namespace

const char* ManifestCheckLogLine(ManifestCheck check) {
  return kCheckTexts[static_cast<size_t>(check)].log_line;
}

const char* ManifestCheckMessage(ManifestCheck check) {
  return kCheckTexts[static_cast<size_t>(check)].message;
}

std::string SignedMessage(const ManifestValues& values, const std::string& channel) {
  return "qbupdate-manifest-v1\nchannel=" + channel + "\nver=" + values.ver + "\nurl=" +
         values.url + "\nsize=" + values.size + "\nsha256=" + LowerAscii(values.sha256) +
         "\nmd5=" + LowerAscii(values.md5) + "\nexpires=" + values.expires + "\n";
}

ManifestCheck CheckSignedManifest(const ManifestValues& values, const std::string& channel,
                                  const std::vector<ReleaseKey>& keys, int64_t now,
                                  SignedPackage* package) {
  if (values.sig.empty()) return ManifestCheck::kNoSignature;
  // Line breaks or other controls in a value, or in the channel, could make
  // two different sets of values sign the same bytes.
  for (const std::string* v : {&values.ver, &values.md5, &values.url, &values.size,
                               &values.sha256, &values.expires, &values.sig, &channel}) {
    if (!IsPrintableAscii(*v)) return ManifestCheck::kNotAscii;
  }
  int64_t size = 0;
  if (values.size.empty()) return ManifestCheck::kNoSize;
  if (!ParseDecimal(values.size, &size) || size == 0) return ManifestCheck::kBadSize;
  if (values.sha256.empty()) return ManifestCheck::kNoSha256;
  if (values.sha256.size() != 2 * base::kSHA256Length) return ManifestCheck::kBadSha256;
  for (char c : values.sha256) {
    if (!IsHexDigit(c)) return ManifestCheck::kBadSha256;
  }
  int64_t expires = 0;
  if (!values.expires.empty() && !ParseDecimal(values.expires, &expires)) {
    return ManifestCheck::kBadExpires;
  }
  std::string der;
  unsigned char signature[kRawSignatureLength];
  if (!base::Base64Decode(values.sig, &der) || !DerSignatureToRaw(der, signature)) {
    return ManifestCheck::kBadSignature;
  }
  if (!AnyKeyVerifies(keys, SignedMessage(values, channel), signature)) {
    return ManifestCheck::kSignatureInvalid;
  }
  // Only a signed expiry means anything, so it is judged after the signature.
  if (!values.expires.empty() && now > expires) return ManifestCheck::kExpired;
  package->size = size;
  package->sha256 = LowerAscii(values.sha256);
  return ManifestCheck::kOk;
}

}  // namespace release
