#include <gtest/gtest.h>

#include <string>

#include "release/package_check.h"
#include "base/sha256.h"
#include "tests/support/scratch_dir.h"

namespace {

using release::PackageCheck;

std::string Sha256Hex(const std::string& data) {
  unsigned char hash[base::kSHA256Length];
  base::SHA256HashBytes(data.data(), data.size(), hash);
  return base::SHA256DigestToHex(hash);
}

// What was signed against what arrived: the length is judged first, then
// the digest; an MD5 match elsewhere changes nothing here.
TEST(PackageCheck, LengthThenDigest) {
  const std::string signed_bytes(200000, 'p');
  std::string same_length_other = signed_bytes;
  same_length_other[123456] = 'q';
  struct Case {
    const char* what;
    std::string served;
    PackageCheck expected;
  } cases[] = {
      {"the signed bytes", signed_bytes, PackageCheck::kOk},
      {"one byte changed", same_length_other, PackageCheck::kSha256Differs},
      {"one byte more", signed_bytes + "p", PackageCheck::kSizeDiffers},
      {"one byte less", signed_bytes.substr(1), PackageCheck::kSizeDiffers},
      {"empty", "", PackageCheck::kSizeDiffers},
  };
  testutil::ScratchDir dir;
  release::SignedPackage expected;
  expected.size = static_cast<int64_t>(signed_bytes.size());
  expected.sha256 = Sha256Hex(signed_bytes);
  for (const Case& c : cases) {
    const std::wstring path = dir.Join(L"package.zip");
    ASSERT_TRUE(testutil::WriteFile(path, c.served));
    EXPECT_EQ(release::CheckPackageFile(path, expected), c.expected) << c.what;
  }
  EXPECT_EQ(release::CheckPackageFile(dir.Join(L"missing.zip"), expected),
            PackageCheck::kUnreadable);
  EXPECT_EQ(release::CheckPackageFile(platform::File(), expected), PackageCheck::kUnreadable);
}

// The update run checks the handle it goes on to unpack from, wherever its
// position stands.
TEST(PackageCheck, AnOpenFileIsReadFromItsFirstByte) {
  const std::string bytes(70000, 'z');
  testutil::ScratchDir dir;
  const std::wstring path = dir.Join(L"package.zip");
  ASSERT_TRUE(testutil::WriteFile(path, bytes));
  release::SignedPackage expected;
  expected.size = static_cast<int64_t>(bytes.size());
  expected.sha256 = Sha256Hex(bytes);
  platform::File file = platform::File::Open(path, platform::File::Access::ReadLocked);
  ASSERT_TRUE(file.Seek(1000));
  EXPECT_EQ(release::CheckPackageFile(file, expected), PackageCheck::kOk);
  char first = 0;
  size_t done = 0;
  ASSERT_TRUE(file.Read(&first, 1, &done));
  EXPECT_EQ(done, 1u);  // the position was not moved: still readable at 1000
}

// With the digest given (the update run's, hashed during the download):
// it is asked for exactly the file's length and only when that is the
// signed one, and what it gives decides.
TEST(PackageCheck, AGivenDigestIsAskedOnlyForTheRightLength) {
  const std::string bytes(70000, 'g');
  testutil::ScratchDir dir;
  const std::wstring path = dir.Join(L"package.zip");
  ASSERT_TRUE(testutil::WriteFile(path, bytes));
  platform::File file = platform::File::Open(path, platform::File::Access::ReadLocked);
  release::SignedPackage expected;
  expected.size = static_cast<int64_t>(bytes.size());
  expected.sha256 = Sha256Hex(bytes);
  int asked = 0;
  uint64_t asked_size = 0;
  auto giving = [&](const std::string& of, bool readable) {
    return [&, of, readable](uint64_t size, unsigned char* digest) {
      ++asked;
      asked_size = size;
      base::SHA256HashBytes(of.data(), of.size(), digest);
      return readable;
    };
  };
  EXPECT_EQ(release::CheckPackageFile(file, expected, giving(bytes, true)), PackageCheck::kOk);
  EXPECT_EQ(asked_size, bytes.size());
  EXPECT_EQ(release::CheckPackageFile(file, expected, giving(bytes + "x", true)),
            PackageCheck::kSha256Differs);
  EXPECT_EQ(release::CheckPackageFile(file, expected, giving(bytes, false)),
            PackageCheck::kUnreadable);
  EXPECT_EQ(asked, 3);
  expected.size += 1;
  EXPECT_EQ(release::CheckPackageFile(file, expected, giving(bytes, true)),
            PackageCheck::kSizeDiffers);
  EXPECT_EQ(asked, 3);  // a wrong length is never hashed
}

}  // namespace
