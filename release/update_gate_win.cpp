/*
 * Decides stage by stage whether an update may go ahead, judging it against a signed manifest when
 * release keys are built in; without keys the checks pass and the caller's values are used.
 * ReadManifest comes first, then AcceptManifest, which fills the package that the getters
 * describe, then AcceptRelease, which fetches the file list that StagedCheck holds the staged tree
 * against. If that blames the installed files under a delta, SwitchToFullPackage swaps in the full
 * package for another round.
 */
#include "release/update_gate.h"

#include <windows.h>
#include <time.h>

#include "release/package_check.h"
#include "release/release_key.h"
#include "release/tree_check.h"
#include "base/sha256.h"
#include "base/strings/sys_string_conversions.h"
#include "download/download.h"
#include "util/log.h"

namespace release {
namespace {

// A list line is about 100 bytes: room for some 80,000 files.
constexpr int64_t kFileListMaxBytes = 8 << 20;

void Log(const char* text) { WriteLog(kLogLevelUpdate, "%s", text); }

// Widens byte by byte, which is right for ASCII only; AcceptManifest refuses a manifest with other
// values.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

constexpr int64_t kClockSlackSeconds = 86400;

}  // namespace

UpdateGate::UpdateGate(const std::wstring& channel_id, const std::wstring& app_dir)
    : signed_build_(!BuiltInReleaseKeys().empty()),
      app_dir_(app_dir),
      channel_(base::WideToAnsi(channel_id)) {
  if (signed_build_) state_ = LoadReleaseState(app_dir_);
}

// Must run before AcceptManifest, which judges the values and date stored here. A server_date of 0
// skips the warning and leaves Now on the local clock.
void UpdateGate::ReadManifest(const std::wstring& manifest_text, int64_t server_date) {
  if (!signed_build_) return;
  values_ascii_ = ReadManifestValues(manifest_text, &values_);
  server_date_ = server_date;
  const int64_t clock = static_cast<int64_t>(_time64(nullptr));
  if (server_date_ != 0 && (server_date_ - clock > kClockSlackSeconds ||
                            clock - server_date_ > kClockSlackSeconds)) {
    WriteLog(kLogLevelUpdate,
             "[update] Run Update...CLOCK DIFFERS FROM THE SERVER'S DATE BY %lld SECONDS: THE LATER "
             "JUDGES EXPIRY",
             static_cast<long long>(server_date_ - clock));
  }
}

// A lead of up to a day leaves the local clock in charge: a server 3600 seconds ahead is ignored,
// one 90000 seconds ahead supplies the time.
int64_t UpdateGate::Now() const {
  const int64_t clock = static_cast<int64_t>(_time64(nullptr));
  // The later of the two can only make a manifest expire sooner: a Date an
  // attacker sets refuses what they could withhold anyway, and a clock set
  // back does not revive an expired manifest while the server's is right.
  return server_date_ - clock > kClockSlackSeconds ? server_date_ : clock;
}

// Warns only if no manifest was accepted in this object's lifetime and the channel's record is
// stale; a channel without a record ends silently.
UpdateGate::~UpdateGate() {
  if (!signed_build_ || fresh_) return;
  const ChannelRecord* known = FindChannel(state_, channel_);
  if (known && IsStale(*known, Now())) {
    WriteLog(kLogLevelUpdate,
             "[update] Run Update...NO FRESH SIGNED ANSWER SINCE %lld: RELEASES MAY BE WITHHELD",
             static_cast<long long>(known->issued));
  }
}

bool UpdateGate::AcceptManifest() {
  if (!signed_build_) return true;
  ManifestCheck check =
      values_ascii_ ? CheckSignedManifest(values_, channel_, BuiltInReleaseKeys(), Now(), &release_)
                    : ManifestCheck::kNotAscii;
  // Tested before the result is logged, so a correctly signed but older manifest is not reported
  // as accepted, and package_ and fresh_ stay as they were.
  if (check == ManifestCheck::kOk && IsReplay(FindChannel(state_, channel_), release_.issued)) {
    Log("[update] Run Update...MANIFEST REPLAYED: ISSUED BEFORE THE NEWEST ACCEPTED");
    return false;
  }
  Log(ManifestCheckLogLine(check));
  if (check != ManifestCheck::kOk) return false;
  package_ = release_.package;
  fresh_ = true;
  if (release_.second_form) {
    KeepNewest(&state_, {channel_, release_.issued, release_.expires, values_.ver});
    // A failed write is only logged; the manifest stays accepted.
    if (!StoreReleaseState(app_dir_, state_))
      Log("[update] Run Update...RELEASE STATE NOT WRITTEN");
  }
  return true;
}

// Manifests not in the second form pass without a list, so StagedCheck has nothing to compare. An
// empty base skips the installed version test.
bool UpdateGate::AcceptRelease(const std::wstring& installed) {
  if (!signed_build_ || !release_.second_form) return true;
  if (!release_.base.empty() && Widen(release_.base) != installed) {
    Log("[update] Run Update...DELTA BASE IS NOT THE INSTALLED VERSION");
    return false;
  }
  std::string text;
  if (!DownloadToMemory(Widen(release_.files_url).c_str(), kFileListMaxBytes, &text)) {
    Log("[update] Run Update...DOWNLOAD FILE LIST FAILED");
    return false;
  }
  unsigned char digest[base::kSHA256Length];
  base::SHA256HashBytes(text.data(), text.size(), digest);
  // The digest covers the raw downloaded bytes, and the short circuit keeps Parse from seeing text
  // that does not match it.
  if (base::SHA256DigestToHex(digest) != release_.files_sha256 || !list_.Parse(text)) {
    Log("[update] Run Update...FILE LIST DIFFERS FROM THE SIGNED ONE");
    return false;
  }
  has_list_ = true;
  Log("[update] Run Update...Check File List OK");
  return true;
}

std::wstring UpdateGate::PackageUrl(const std::wstring& url) const {
  return signed_build_ ? Widen(package_.url) : url;
}

std::wstring UpdateGate::PackageMd5(const std::wstring& md5) const {
  return signed_build_ ? Widen(package_.md5) : md5;
}

int64_t UpdateGate::MaxPackageBytes() const {
  return signed_build_ ? package_.size : kDefaultMaxDownloadBytes;
}

std::wstring UpdateGate::DownloadDigest(const std::wstring& md5) const {
  if (!signed_build_ || package_.sha256.empty()) return md5;
  return Widen(package_.sha256);
}

// A null package counts as unreadable and is refused in a signed build.
bool UpdateGate::AcceptPackage(const platform::File* package, const Sha256OfFile& sha256) const {
  if (!signed_build_) return true;
  PackageCheck check =
      package ? CheckPackageFile(*package, package_, sha256) : PackageCheck::kUnreadable;
  Log(PackageCheckLogLine(check));
  return check == PackageCheck::kOk;
}

// The returned callback captures this, so the gate must outlive it.
StagedFilesCheck UpdateGate::StagedCheck() {
  if (!has_list_) return StagedFilesCheck();
  return [this](const std::wstring& staging, const std::vector<std::wstring>& files,
                const std::vector<std::wstring>& removed) {
    // Beside the install's own handles, which stay open to move the files.
    auto open_staged = [&](const std::wstring& relative) {
      return platform::File::Open(staging + L"\\" + relative,
                                  platform::File::Access::ReadBesideWriter);
    };
    TreeCheckResult result = CheckReleaseTree(list_, files, removed, open_staged, app_dir_);
    switch (result.outcome) {
      case TreeCheck::kOk:
        Log("[update] Run Update...Check Staged Tree OK");
        return true;
      case TreeCheck::kStagedDiffers:
        WriteLog(kLogLevelUpdate,
                 "[update] Run Update...STAGED FILE DIFFERS FROM THE SIGNED LIST: %s: %s",
                 result.path.c_str(), result.reason.c_str());
        return false;
      case TreeCheck::kInstalledDiffers:
        break;
    }
    // Only a delta can be retried with the full package; with an empty base the flag stays false
    // and SwitchToFullPackage declines.
    base_differs_ = !release_.base.empty();
    WriteLog(kLogLevelUpdate,
             "[update] Run Update...INSTALLED FILE DIFFERS FROM THE RELEASE: %s: %s",
             result.path.c_str(), result.reason.c_str());
    return false;
  };
}

// Clearing base means a second mismatch of the installed files cannot set base_differs_ again, so
// the retry does not loop. The file list already accepted stays in force for the full package.
bool UpdateGate::SwitchToFullPackage() {
  if (!base_differs_) return false;
  base_differs_ = false;
  release_.base.clear();
  package_ = release_.full;
  Log("[update] Run Update...FETCHING THE FULL PACKAGE");
  return true;
}

}  // namespace release
