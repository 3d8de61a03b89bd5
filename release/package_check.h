// The downloaded package against what the signed manifest says of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "release/signed_manifest.h"
#include "platform/file.h"

namespace release {

enum class PackageCheck {
  kOk,
  kUnreadable,     // the file cannot be opened or read
  kSizeDiffers,    // its length is not the signed size
  kSha256Differs,  // its SHA-256 is not the signed one
  kCount
};

const char* PackageCheckLogLine(PackageCheck check);
const char* PackageCheckMessage(PackageCheck check);

// Gives the SHA-256 of a file's first |size| bytes into |digest|
// (base::kSHA256Length bytes); false when they cannot all be read.
using Sha256OfFile = std::function<bool(uint64_t size, unsigned char* digest)>;

// Compares the length first, so a package of the wrong size is never read,
// then the SHA-256 of the bytes from the first on (positioned reads: the
// caller's file position does not matter and is not moved).
PackageCheck CheckPackageFile(const platform::File& file, const SignedPackage& expected);
// The same with the digest from |sha256|, asked only when the length is
// right: the update run's, which hashed the package while it downloaded.
PackageCheck CheckPackageFile(const platform::File& file, const SignedPackage& expected,
                              const Sha256OfFile& sha256);
// The same on the file at `path`, opened locked against writers.
PackageCheck CheckPackageFile(const std::wstring& path, const SignedPackage& expected);

}  // namespace release
