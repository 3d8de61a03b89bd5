// ECDSA P-256 verification by the operating system's own crypto: BCrypt on
// Windows; libcrypto stands in for it in the native build (tests, qbtool).
#pragma once

#include "release/release_key.h"
#include "release/signature_der.h"
#include "base/sha256.h"

namespace release {

// True when `signature` (r||s) signs `digest`, a SHA-256, under `key`.
// False as well when the platform offers no ECDSA P-256 (Windows XP has no
// BCrypt): a signed build then accepts nothing.
bool VerifyP256(const ReleaseKey& key, const unsigned char digest[base::kSHA256Length],
                const unsigned char signature[kRawSignatureLength]);

}  // namespace release
