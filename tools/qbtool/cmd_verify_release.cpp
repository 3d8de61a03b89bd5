// qbtool verify-release MANIFEST PACKAGE --key PUBLIC.pem... --channel C:
// the checks a build with those keys makes before it unpacks a release.
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "release/manifest_ini.h"
#include "release/package_check.h"
#include "release/release_key.h"
#include "release/signed_manifest.h"
#include "package/file_md5.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "tools/qbtool/command.h"

namespace {

// Declared ahead of its body because kVerifyRelease stores its address, while the body names
// kVerifyRelease for its usage errors.
int RunVerifyRelease(const qbtool::Args& args);

const qbtool::Command kVerifyRelease = {
    "verify-release", "MANIFEST PACKAGE --key PUBLIC.pem [--key PUBLIC.pem] --channel CHANNEL",
    "check a signed release as a build with these keys does (signature, channel, expiry, "
    "size, SHA-256, MD5)",
    &RunVerifyRelease};
QBTOOL_COMMAND(kVerifyRelease);

// Manifests and PEM files are small; anything bigger is not one.
constexpr uint64_t kMaxTextFile = uint64_t{1} << 20;

// Reads a whole file into |text|. False when the file does not open, its size cannot be told or
// passes kMaxTextFile, or the read comes back short.
bool ReadTextFile(const std::string& name, std::string* text) {
  platform::File file = platform::File::Open(platform::Utf8ToWide(name), platform::File::Access::Read);
  uint64_t size = 0;
  // The size is tested before the buffer is allocated, so a huge file named by mistake costs no
  // memory.
  if (!file.IsOpen() || !file.GetSize(&size) || size > kMaxTextFile) return false;
  text->assign(static_cast<size_t>(size), '\0');
  size_t done = 0;
  // An empty file counts as read, with no ReadAt call; the callers' own parsing decides what empty
  // text means.
  return size == 0 || (file.ReadAt(0, &(*text)[0], text->size(), &done) && done == text->size());
}

// Folds only ASCII A-Z, so the locale has no say: "9AF0" equals "9af0", and texts of different
// length never match.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int RunVerifyRelease(const qbtool::Args& args) {
  std::vector<std::string> plain, key_files;
  std::string channel;
  bool have_channel = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // An option that is the last argument has no value; it fails this test, falls to the "--"
    // branch below and ends in the usage text.
    if ((args[i] == "--key" || args[i] == "--channel") && i + 1 < args.size()) {
      if (args[i] == "--key") {
        key_files.push_back(args[++i]);
      } else {
        // A repeated --channel keeps the last value, while each --key adds a file.
        channel = args[++i];
        have_channel = true;
      }
    } else if (args[i].compare(0, 2, "--") == 0) {
      return qbtool::Usage(kVerifyRelease);
    } else {
      plain.push_back(args[i]);
    }
  }
  // have_channel is kept apart from the text, so an empty channel that was given still counts as
  // given and goes to the manifest check.
  if (plain.size() != 2 || key_files.empty() || !have_channel) {
    return qbtool::Usage(kVerifyRelease);
  }
  const std::string& manifest_name = plain[0];
  const std::string& package_name = plain[1];

  // The keys are parsed before the manifest is read, and one bad key file ends the run even if
  // another key would do.
  std::vector<release::ReleaseKey> keys;
  for (const std::string& name : key_files) {
    std::string pem;
    release::ReleaseKey key;
    if (!ReadTextFile(name, &pem)) return qbtool::Fail(name + ": cannot read the key file");
    if (!release::ParseReleaseKeyPem(pem, &key)) {
      return qbtool::Fail(name + ": not an ECDSA P-256 public key in PEM");
    }
    keys.push_back(key);
  }
  std::string text;
  if (!ReadTextFile(manifest_name, &text)) {
    return qbtool::Fail(manifest_name + ": cannot read the manifest");
  }
  release::ManifestValues values;
  // A false result does not stop here: missing fields are reported first, then |ascii| picks the
  // check result below.
  const bool ascii = release::ReadManifestValues(DecodeManifestText(text), &values);
  if (values.ver.empty() || values.md5.empty() || values.url.empty()) {
    return qbtool::Fail(manifest_name + ": ver, md5 or url is missing");
  }
  release::SignedRelease signed_release;
  // Text that is not ASCII skips the signature check and takes kNotAscii, so both cases share one
  // error path. The clock is read here because the expiry is judged against the present time.
  release::ManifestCheck check =
      ascii ? release::CheckSignedManifest(values, channel, keys,
                                           static_cast<int64_t>(time(nullptr)), &signed_release)
            : release::ManifestCheck::kNotAscii;
  const release::SignedPackage& package = signed_release.package;
  if (check != release::ManifestCheck::kOk) {
    return qbtool::Fail(manifest_name + ": " + release::ManifestCheckMessage(check));
  }
  const std::wstring package_path = platform::Utf8ToWide(package_name);
  // The file is held against the package entry of signed_release, which is used only once the
  // manifest check gave kOk.
  release::PackageCheck package_check = release::CheckPackageFile(package_path, package);
  if (package_check != release::PackageCheck::kOk) {
    return qbtool::Fail(package_name + ": " + release::PackageCheckMessage(package_check));
  }
  wchar_t md5[package::kMd5TextBufferLength];
  if (!package::ComputeFileMd5(package_path.c_str(), md5)) {
    return qbtool::Fail(package_name + ": cannot compute the MD5");
  }
  // The md5 comes from the manifest's plain values, and its hex digits may be in either case.
  if (!EqualIgnoringCase(platform::WideToUtf8(md5), values.md5)) {
    return qbtool::Fail(package_name + ": the package's MD5 is not the manifest's md5");
  }
  printf("ok: release %s of channel %s, %lld bytes, sha256 %s\n", values.ver.c_str(),
         channel.c_str(), static_cast<long long>(package.size), package.sha256.c_str());
  return qbtool::kExitOk;
}

}  // namespace
