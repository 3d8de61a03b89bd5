#include "app/release/update_gate.h"

#include <windows.h>
#include <time.h>

#include "app/release/package_check.h"
#include "app/release/release_key.h"
#include "base/strings/sys_string_conversions.h"
#include "util/log.h"

namespace release {
namespace {

// Longer than any valid value, so a cut value never passes its format check.
constexpr DWORD kValueChars = 256;

std::string ReadValue(const wchar_t* manifest, const wchar_t* key) {
  wchar_t value[kValueChars];
  GetPrivateProfileStringW(L"main", key, L"", value, kValueChars, manifest);
  return base::WideToAnsi(value);
}

}  // namespace

UpdateGate::UpdateGate(const wchar_t* manifest_path, const std::wstring& channel_id)
    : signed_build_(!BuiltInReleaseKeys().empty()), channel_(base::WideToAnsi(channel_id)) {
  if (!signed_build_) return;
  values_.size = ReadValue(manifest_path, L"size");
  values_.sha256 = ReadValue(manifest_path, L"sha256");
  values_.expires = ReadValue(manifest_path, L"expires");
  values_.sig = ReadValue(manifest_path, L"sig");
}

bool UpdateGate::AcceptManifest(const std::wstring& ver, const std::wstring& md5,
                                const std::wstring& url) {
  if (!signed_build_) return true;
  // The check gets the same values the run goes on to compare and download with, not a second
  // reading of the manifest.
  values_.ver = base::WideToAnsi(ver);
  values_.md5 = base::WideToAnsi(md5);
  values_.url = base::WideToAnsi(url);
  ManifestCheck check = CheckSignedManifest(values_, channel_, BuiltInReleaseKeys(),
                                            static_cast<int64_t>(_time64(nullptr)), &package_);
  WriteLog(kLogLevelUpdate, "%s", ManifestCheckLogLine(check));
  return check == ManifestCheck::kOk;
}

bool UpdateGate::AcceptPackage(const wchar_t* package_path) const {
  if (!signed_build_) return true;
  PackageCheck check = CheckPackageFile(package_path, package_);
  WriteLog(kLogLevelUpdate, "%s", PackageCheckLogLine(check));
  return check == PackageCheck::kOk;
}

}  // namespace release
