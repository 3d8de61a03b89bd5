#include "release/update_gate.h"

#include <windows.h>
#include <time.h>

#include "release/manifest_ini.h"
#include "release/package_check.h"
#include "release/release_key.h"
#include "base/strings/sys_string_conversions.h"
#include "download/download_limits.h"
#include "util/log.h"

namespace release {
namespace {

std::string ReadValue(const std::wstring& manifest, const wchar_t* key) {
  return base::WideToAnsi(ReadManifestValue(manifest, key, kSignedValueChars));
}

}  // namespace

UpdateGate::UpdateGate(const std::wstring& manifest_text, const std::wstring& channel_id)
    : signed_build_(!BuiltInReleaseKeys().empty()), channel_(base::WideToAnsi(channel_id)) {
  if (!signed_build_) return;
  values_.size = ReadValue(manifest_text, L"size");
  values_.sha256 = ReadValue(manifest_text, L"sha256");
  values_.expires = ReadValue(manifest_text, L"expires");
  values_.sig = ReadValue(manifest_text, L"sig");
}

bool UpdateGate::AcceptManifest(const std::wstring& ver, const std::wstring& md5,
                                const std::wstring& url) {
  if (!signed_build_) return true;
  values_.ver = base::WideToAnsi(ver);
  values_.md5 = base::WideToAnsi(md5);
  values_.url = base::WideToAnsi(url);
  ManifestCheck check = CheckSignedManifest(values_, channel_, BuiltInReleaseKeys(),
                                            static_cast<int64_t>(_time64(nullptr)), &package_);
  WriteLog(kLogLevelUpdate, "%s", ManifestCheckLogLine(check));
  return check == ManifestCheck::kOk;
}

int64_t UpdateGate::MaxPackageBytes() const {
  return signed_build_ ? package_.size : kDefaultMaxDownloadBytes;
}

std::wstring UpdateGate::DownloadDigest(const std::wstring& md5) const {
  if (!signed_build_ || package_.sha256.empty()) return md5;
  return std::wstring(package_.sha256.begin(), package_.sha256.end());
}

bool UpdateGate::AcceptPackage(const platform::File* package, const Sha256OfFile& sha256) const {
  if (!signed_build_) return true;
  PackageCheck check =
      package ? CheckPackageFile(*package, package_, sha256) : PackageCheck::kUnreadable;
  WriteLog(kLogLevelUpdate, "%s", PackageCheckLogLine(check));
  return check == PackageCheck::kOk;
}

}  // namespace release
