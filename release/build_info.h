// What an updater program was built to trust, read from its file without
// running it: the build writes one text into the program (cmake/
// release_keys.cmake):
//
//     qbupdate-build-info-v1
//     host=HOST
//     unsigned=allowed|refused
//     key=X||Y in 128 hexadecimal digits (one line per release key)
//     end
#pragma once

#include <string>
#include <vector>

#include "release/release_key.h"

namespace release {

struct BuildInfo {
  std::string host;
  bool unsigned_allowed = false;
  std::vector<ReleaseKey> keys;
};

// The first whole build text in |bytes| (a program's file); false when
// there is none.
bool FindBuildInfo(const std::string& bytes, BuildInfo* info);

// A key's fingerprint: the SHA-256 of its DER SubjectPublicKeyInfo in
// lower-case hexadecimal, as "openssl pkey -pubin -outform DER | sha256sum"
// gives it.
std::string KeyFingerprint(const ReleaseKey& key);

}  // namespace release
