/*
 * Compares a package file with its expected length and SHA-256, and maps the outcome to fixed
 * texts. The overloads form a chain: the path form opens the file, the next supplies a hasher that
 * reads it, and the one taking a hasher decides.
 */
#include "release/package_check.h"

#include <vector>

#include "release/check_text.h"
#include "base/sha256.h"
#include "platform/file.h"

namespace release {
namespace {

// Indexed by PackageCheck, so the rows must keep the enum's order; the assertion below notices
// only a wrong count.
const CheckText kCheckTexts[] = {
    {"[update] Run Update...Check ZIP SIZE AND SHA256 OK", "the package matches"},
    {"[update] Run Update...PACKAGE UNREADABLE", "the package cannot be read"},
    {"[update] Run Update...PACKAGE SIZE DIFFERS", "the package's length is not the signed size"},
    {"[update] Run Update...PACKAGE SHA256 DIFFERS",
     "the package's SHA-256 is not the signed sha256"},
};
static_assert(sizeof(kCheckTexts) / sizeof(kCheckTexts[0]) ==
                  static_cast<size_t>(PackageCheck::kCount),
              "one text per check");

constexpr size_t kReadChunk = size_t{1} << 20;

}  // namespace

// kCount is not a valid argument: it lies one past the last row.
const char* PackageCheckLogLine(PackageCheck check) {
  return kCheckTexts[static_cast<size_t>(check)].log_line;
}

const char* PackageCheckMessage(PackageCheck check) {
  return kCheckTexts[static_cast<size_t>(check)].message;
}

PackageCheck CheckPackageFile(const platform::File& file, const SignedPackage& expected,
                              const Sha256OfFile& sha256) {
  uint64_t size = 0;
  if (!file.IsOpen() || !file.GetSize(&size)) return PackageCheck::kUnreadable;
  if (size != static_cast<uint64_t>(expected.size)) return PackageCheck::kSizeDiffers;
  unsigned char digest[base::kSHA256Length];
  if (!sha256(size, digest)) return PackageCheck::kUnreadable;
  // This compares text, so the expected value must use the same letter case as SHA256DigestToHex.
  return base::SHA256DigestToHex(digest) == expected.sha256 ? PackageCheck::kOk
                                                            : PackageCheck::kSha256Differs;
}

PackageCheck CheckPackageFile(const platform::File& file, const SignedPackage& expected) {
  return CheckPackageFile(file, expected, [&](uint64_t size, unsigned char* digest) {
    base::SHA256 sha;
    std::vector<unsigned char> buffer(kReadChunk);
    uint64_t total = 0;
    for (;;) {
      size_t done = 0;
      // A short read is no error: the offset advances by what arrived, and only a read of zero
      // bytes ends the loop.
      if (!file.ReadAt(total, buffer.data(), buffer.size(), &done)) return false;
      if (done == 0) break;
      sha.Update(buffer.data(), done);
      total += done;
    }
    // The file may have changed length since the size was taken.
    if (total != size) return false;
    sha.Final(digest);
    return true;
  });
}

PackageCheck CheckPackageFile(const std::wstring& path, const SignedPackage& expected) {
  // The temporary File lives until the call returns, so the lock lasts through the whole check.
  return CheckPackageFile(platform::File::Open(path, platform::File::Access::ReadLocked), expected);
}

}  // namespace release
