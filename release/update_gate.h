// What the update run asks of a signed release, in the order of its steps.
// In a build without release keys every call lets the run go on exactly as
// before: MD5 alone decides.
#pragma once

#include <cstdint>
#include <string>

#include "release/package_check.h"
#include "release/signed_manifest.h"
#include "platform/file.h"

namespace release {

class UpdateGate {
 public:
  // Takes "size", "sha256", "expires" and "sig" from the manifest's text (a
  // build without keys takes nothing).
  UpdateGate(const std::wstring& manifest_text, const std::wstring& channel_id);

  bool IsSigned() const { return signed_build_; }

  // The manifest checks with the values the run has read; a failed one is
  // logged with its own line and ends the run before any download.
  bool AcceptManifest(const std::wstring& ver, const std::wstring& md5, const std::wstring& url);

  // The most bytes the package download may write: the signed size, or the
  // engine's usual bound in a build without keys.
  int64_t MaxPackageBytes() const;

  // The digest that names the package's download: the signed SHA-256 once
  // the manifest was accepted, else the manifest's md5.
  std::wstring DownloadDigest(const std::wstring& md5) const;

  // Length and SHA-256 of the downloaded package, the handle it is then
  // unpacked from (none: unreadable); |sha256| gives the digest of its first
  // bytes as that handle reads them (see CheckPackageFile). A mismatch is
  // logged.
  bool AcceptPackage(const platform::File* package, const Sha256OfFile& sha256) const;

 private:
  bool signed_build_;
  std::string channel_;
  ManifestValues values_;
  SignedPackage package_;
};

}  // namespace release
