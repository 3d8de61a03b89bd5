/*
 * Turns a manifest's text into release values that a key has vouched for. ReadManifestValues pulls
 * the fields out as strings, and CheckSignedManifest tests their form, rebuilds the signed text
 * with SignedMessage, verifies it and only then judges the expiry. The signature covers the
 * rebuilt text and not the manifest file itself, so a value that SignedMessage leaves out is not
 * protected and has to be refused or ignored. Each outcome is a ManifestCheck, which also picks
 * the log line and the message from one table.
 */
#include "release/signed_manifest.h"

#include <memory>

#include "release/check_text.h"
#include "release/manifest_ini.h"
#include "release/p256_verify.h"
#include "release/signature_der.h"
#include "base/base64.h"
#include "base/sha256.h"
#include "base/version/version.h"

namespace release {
namespace {

// Indexed by the value of ManifestCheck, so the rows must stand in the order of the enumeration.
// For example kBadSize is 4 and takes the fifth row, the one about an invalid size.
const CheckText kCheckTexts[] = {
    {"[update] Run Update...Check Manifest Signature OK", "the signed manifest holds"},
    {"[update] Run Update...MANIFEST NOT SIGNED", "the manifest has no sig"},
    {"[update] Run Update...MANIFEST VALUE NOT ASCII",
     "a signed value holds a character outside printable ASCII"},
    {"[update] Run Update...MANIFEST HAS NO SIZE", "the manifest has no size"},
    {"[update] Run Update...MANIFEST SIZE INVALID", "size is not a decimal byte count above 0"},
    {"[update] Run Update...MANIFEST HAS NO SHA256", "the manifest has no sha256"},
    {"[update] Run Update...MANIFEST SHA256 INVALID", "sha256 is not 64 hexadecimal digits"},
    {"[update] Run Update...MANIFEST EXPIRES INVALID",
     "expires is not a decimal number of Unix seconds"},
    {"[update] Run Update...MANIFEST ISSUED INVALID",
     "issued is not a decimal number of Unix seconds"},
    {"[update] Run Update...MANIFEST FILE LIST INVALID",
     "files is not 64 hexadecimal digits or files_url is missing"},
    {"[update] Run Update...MANIFEST BASE INVALID",
     "base is not a version, or the delta does not name its full package"},
    {"[update] Run Update...MANIFEST V1 WITH A DELTA",
     "a manifest without issued carries a file list, base or full package"},
    {"[update] Run Update...MANIFEST SIG INVALID",
     "sig is not bare base64 of a DER ECDSA signature in its minimal, low-S form"},
    {"[update] Run Update...SIGNATURE NOT VERIFIED",
     "no key verifies the signature over these values and this channel"},
    {"[update] Run Update...MANIFEST EXPIRED", "the manifest is past its expires time"},
};
// Catches a row too few or too many when the enumeration changes, but not two rows in the wrong
// order.
static_assert(sizeof(kCheckTexts) / sizeof(kCheckTexts[0]) ==
                  static_cast<size_t>(ManifestCheck::kCount),
              "one text per check");

// At most 18 digits, so the value fits in 63 bits.
constexpr size_t kMaxDecimalDigits = 18;

// Takes digits alone: no sign, space or empty text. Leading zeros pass, so "007" gives 7. On
// failure *value is left as it was.
bool ParseDecimal(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > kMaxDecimalDigits) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // For "120" v goes 1, 12, 120. The digit limit above keeps this from overflowing.
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Changes A to Z only and does not depend on the locale, so signer and updater get the same bytes.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Bytes from 0x80 up are refused whether char is signed or not: as negative numbers they fall
// below 0x20, as positive ones they lie above 0x7E. An empty text passes.
bool IsPrintableAscii(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// A text of "0" is refused, though *value has been set to 0 by then.
bool ParseSize(const std::string& text, int64_t* value) {
  return ParseDecimal(text, value) && *value > 0;
}

// Accepts digits of either case; callers lower-case the text before they sign or keep it.
bool IsSha256Text(const std::string& text) {
  if (text.size() != 2 * base::kSHA256Length) return false;
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

// One matching key is enough, and an empty key list verifies nothing. The digest is the same for
// each key, so it is computed once.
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

// Fills each field through a table of key, length limit, target and form. A new signed value needs
// a row here, a line in SignedMessage and a place in the ASCII check of CheckSignedManifest.
bool ReadManifestValues(const std::wstring& text, ManifestValues* values) {
  struct Field {
    const wchar_t* key;
    size_t chars;
    std::string* value;
    ValueForm form;
  } fields[] = {
      {L"ver", kManifestVerChars, &values->ver, ValueForm::kAsIni},
      {L"md5", kManifestMd5Chars, &values->md5, ValueForm::kAsIni},
      {L"url", kManifestUrlChars, &values->url, ValueForm::kAsIni},
      {L"size", kSignedValueChars, &values->size, ValueForm::kAsIni},
      {L"sha256", kSignedValueChars, &values->sha256, ValueForm::kAsIni},
      {L"expires", kSignedValueChars, &values->expires, ValueForm::kAsIni},
      {L"sig", kSignedValueChars, &values->sig, ValueForm::kBare},
      {L"issued", kSignedValueChars, &values->issued, ValueForm::kAsIni},
      {L"files", kSignedValueChars, &values->files, ValueForm::kAsIni},
      {L"files_url", kManifestUrlChars, &values->files_url, ValueForm::kAsIni},
      {L"base", kSignedValueChars, &values->base, ValueForm::kAsIni},
      {L"full_url", kManifestUrlChars, &values->full_url, ValueForm::kAsIni},
      {L"full_size", kSignedValueChars, &values->full_size, ValueForm::kAsIni},
      {L"full_sha256", kSignedValueChars, &values->full_sha256, ValueForm::kAsIni},
      {L"full_md5", kSignedValueChars, &values->full_md5, ValueForm::kAsIni},
  };
  bool ascii = true;
  // Goes on after a bad value, so the remaining fields are still read and the result covers all of
  // them.
  for (const Field& f : fields) {
    if (!PrintableAscii(ReadManifestValue(text, f.key, f.chars, f.form), f.value)) ascii = false;
  }
  return ascii;
}

const char* ManifestCheckLogLine(ManifestCheck check) {
  return kCheckTexts[static_cast<size_t>(check)].log_line;
}

const char* ManifestCheckMessage(ManifestCheck check) {
  return kCheckTexts[static_cast<size_t>(check)].message;
}

// The names, their order and the line ends are part of what was signed; changing one makes
// existing signatures fail. Digests are lower-cased so that their case in the manifest does not
// matter, while the other values enter exactly as read.
std::string SignedMessage(const ManifestValues& values, const std::string& channel) {
  const bool second = !values.issued.empty();
  std::string text = second ? "qbupdate-manifest-v2\n" : "qbupdate-manifest-v1\n";
  text += "channel=" + channel + "\nver=" + values.ver + "\nurl=" + values.url +
          "\nsize=" + values.size + "\nsha256=" + LowerAscii(values.sha256) +
          "\nmd5=" + LowerAscii(values.md5) + "\n";
  // These lines exist only in the second form, and the first line names the form, so a text signed
  // as one cannot pass for the other. The expires line is written in both, with nothing after "="
  // when there is no expiry.
  if (second) {
    text += "files=" + LowerAscii(values.files) + "\nfiles_url=" + values.files_url +
            "\nbase=" + values.base + "\nfull_url=" + values.full_url +
            "\nfull_size=" + values.full_size + "\nfull_sha256=" + LowerAscii(values.full_sha256) +
            "\nfull_md5=" + LowerAscii(values.full_md5) + "\nissued=" + values.issued + "\n";
  }
  return text + "expires=" + values.expires + "\n";
}

ManifestCheck CheckSignedManifest(const ManifestValues& values, const std::string& channel,
                                  const std::vector<ReleaseKey>& keys, int64_t now,
                                  SignedRelease* release) {
  // Tested first, so an unsigned manifest is reported as such whatever else is wrong with it.
  if (values.sig.empty()) return ManifestCheck::kNoSignature;
  // Line breaks or other controls in a value, or in the channel, could make
  // two different sets of values sign the same bytes.
  for (const std::string* v :
       {&values.ver, &values.md5, &values.url, &values.size, &values.sha256, &values.expires,
        &values.sig, &values.issued, &values.files, &values.files_url, &values.base,
        &values.full_url, &values.full_size, &values.full_sha256, &values.full_md5, &channel}) {
    if (!IsPrintableAscii(*v)) return ManifestCheck::kNotAscii;
  }
  // Filled step by step and copied to *release only when everything has passed; a failed check
  // leaves the caller's release untouched.
  SignedRelease out;
  if (values.size.empty()) return ManifestCheck::kNoSize;
  if (!ParseSize(values.size, &out.package.size)) return ManifestCheck::kBadSize;
  if (values.sha256.empty()) return ManifestCheck::kNoSha256;
  if (!IsSha256Text(values.sha256)) return ManifestCheck::kBadSha256;
  // An absent expiry is allowed and leaves out.expires at 0, which is why the later expiry test
  // looks at the text and not at the number.
  if (!values.expires.empty() && !ParseDecimal(values.expires, &out.expires)) {
    return ManifestCheck::kBadExpires;
  }
  out.second_form = !values.issued.empty();
  if (out.second_form) {
    if (!ParseDecimal(values.issued, &out.issued)) return ManifestCheck::kBadIssued;
    if (!IsSha256Text(values.files) || values.files_url.empty()) {
      return ManifestCheck::kBadFileList;
    }
    // A base makes this a delta, which must name its full package completely: url, size, sha256
    // and md5.
    if (!values.base.empty()) {
      // Parsed only to test the form; the text itself is what gets signed and kept.
      std::unique_ptr<base::Version> base_version = base::Version::ParseVersion(values.base);
      if (!base_version || values.full_url.empty() ||
          !ParseSize(values.full_size, &out.full.size) || !IsSha256Text(values.full_sha256) ||
          values.full_md5.empty()) {
        return ManifestCheck::kBadBase;
      }
    } else if (!values.full_url.empty() || !values.full_size.empty() ||
               !values.full_sha256.empty() || !values.full_md5.empty()) {
      // Without a base there is no delta to stand in for, so even a lone full_url is refused.
      return ManifestCheck::kBadBase;
    }
  } else if (!values.files.empty() || !values.files_url.empty() || !values.base.empty() ||
             !values.full_url.empty() || !values.full_size.empty() || !values.full_sha256.empty() ||
             !values.full_md5.empty()) {
    // The first form signs none of these, so none of them may count.
    return ManifestCheck::kDeltaUnsigned;
  }
  std::string der;
  unsigned char signature[kRawSignatureLength];
  // The order matters: IsLowS reads the 64 raw bytes that DerSignatureToRaw has just filled from
  // the decoded text.
  if (!base::Base64Decode(values.sig, &der) || !DerSignatureToRaw(der, signature) ||
      !IsLowS(signature)) {
    return ManifestCheck::kBadSignature;
  }
  // The channel is the one the caller asked for, not one the manifest states, so a manifest signed
  // for another channel does not verify.
  if (!AnyKeyVerifies(keys, SignedMessage(values, channel), signature)) {
    return ManifestCheck::kSignatureInvalid;
  }
  // Only a signed expiry means anything, so it is judged after the signature.
  if (!values.expires.empty() && now > out.expires) return ManifestCheck::kExpired;
  // From here on the values are vouched for. The sizes and times were already parsed into |out|
  // above.
  out.package.url = values.url;
  out.package.sha256 = LowerAscii(values.sha256);
  out.package.md5 = values.md5;
  out.files_sha256 = LowerAscii(values.files);
  out.files_url = values.files_url;
  out.base = values.base;
  // For a full package out.full keeps an empty url and a size of 0.
  if (!out.base.empty()) {
    out.full.url = values.full_url;
    out.full.sha256 = LowerAscii(values.full_sha256);
    out.full.md5 = values.full_md5;
  }
  *release = out;
  return ManifestCheck::kOk;
}

}  // namespace release
