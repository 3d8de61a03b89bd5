// What the update run asks of a signed release, in the order of its steps.
// In a build without release keys every call lets the run go on exactly as
// before: MD5 alone decides.
#pragma once

#include <cstdint>
#include <string>

#include "app/release/signed_manifest.h"

namespace release {

class UpdateGate {
 public:
  // Reads "size", "sha256", "expires" and "sig" of the manifest file (a
  // build without keys reads nothing); call before the file is deleted.
  UpdateGate(const wchar_t* manifest_path, const std::wstring& channel_id);

  bool IsSigned() const { return signed_build_; }

  // The manifest checks with the values the run has read; a failed one is
  // logged with its own line and ends the run before any download.
  bool AcceptManifest(const std::wstring& ver, const std::wstring& md5, const std::wstring& url);

  // The most bytes the package download may write: the signed size.
  int64_t MaxPackageBytes() const { return package_.size; }

  // Length and SHA-256 of the downloaded package; a mismatch is logged.
  bool AcceptPackage(const wchar_t* package_path) const;

 private:
  bool signed_build_;
  std::string channel_;
  ManifestValues values_;
  SignedPackage package_;
};

}  // namespace release
