// What the update run asks of a signed release, in the order of its steps.
// In a build without release keys every call lets the run go on exactly as
// before: MD5 alone decides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/install_package.h"
#include "release/file_list.h"
#include "release/package_check.h"
#include "release/release_state.h"
#include "release/signed_manifest.h"
#include "platform/file.h"

namespace release {

class UpdateGate {
 public:
  // Reads the answers accepted so far for the channel (a build without keys
  // reads nothing).
  UpdateGate(const std::wstring& channel_id, const std::wstring& app_dir);
  // In a signed build that accepted no fresh answer in this run (none came,
  // or none was accepted), says so
  // when the newest one it ever accepted is past its validity: whoever
  // answers may be keeping releases back.
  ~UpdateGate();
  UpdateGate(const UpdateGate&) = delete;
  UpdateGate& operator=(const UpdateGate&) = delete;

  bool IsSigned() const { return signed_build_; }

  // Takes the signed values from the manifest's text, and the Date header
  // of its answer (Unix seconds, 0 for none).
  void ReadManifest(const std::wstring& manifest_text, int64_t server_date);

  // The manifest checks; a failed one is logged with its own line and ends
  // the run before any download. An accepted answer is remembered, so
  // that none issued before it is accepted again.
  bool AcceptManifest();

  // After the version decision: a delta must be made from |installed|, and
  // the release's file list must be the signed one. Logged when refused.
  bool AcceptRelease(const std::wstring& installed);

  // The package to fetch: the signed one, or the run's values unsigned.
  std::wstring PackageUrl(const std::wstring& url) const;
  std::wstring PackageMd5(const std::wstring& md5) const;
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

  // The check of the staged tree against the file list (none without one).
  StagedFilesCheck StagedCheck();

  // After an install that failed: true when it failed because an installed
  // file the delta builds on is not the base's, and the delta's full
  // package is now the one to fetch.
  bool SwitchToFullPackage();
  // The install found an installed file that is not a patch's base.
  void NoteBaseDiffers() { base_differs_ = !release_.base.empty(); }

 private:
  // The time expiry and freshness are judged at: the machine's clock, or
  // the server's Date where the two differ by more than a day and the
  // server's is later (see docs/signing.md).
  int64_t Now() const;

  bool signed_build_;
  int64_t server_date_ = 0;
  std::wstring app_dir_;
  std::string channel_;
  bool values_ascii_ = true;
  ManifestValues values_;
  SignedRelease release_;
  SignedPackage package_;  // the one to fetch
  bool fresh_ = false;     // a signed answer was accepted in this run
  bool base_differs_ = false;
  bool has_list_ = false;
  FileList list_;
  std::vector<ChannelRecord> state_;
};

}  // namespace release
