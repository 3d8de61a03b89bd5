// ECDSA signatures arrive DER-encoded (what "openssl dgst -sign" writes);
// the platform verifier takes r||s. The conversion is ours and strict.
#pragma once

#include <string>

namespace release {

constexpr size_t kRawSignatureLength = 64;  // r then s, 32 bytes each, big-endian

// SEQUENCE { INTEGER r, INTEGER s } in minimal DER: short-form lengths,
// integers without needless leading zero bytes, positive, non-zero, at most
// 32 value bytes, and no byte after the sequence or inside it after s. Any
// other encoding is refused rather than repaired, so one signature has one
// accepted form.
bool DerSignatureToRaw(const std::string& der, unsigned char raw[kRawSignatureLength]);

// True when s is at most half the curve's order. (r, s) and (r, n - s) both
// verify; only the low one is accepted, so one signature has one form.
bool IsLowS(const unsigned char raw[kRawSignatureLength]);

}  // namespace release
