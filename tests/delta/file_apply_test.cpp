// One changed file applied as the updater applies it, on real files: only
// the named base turns into the named result, whatever the patch decodes to.
#include "delta/file_apply.h"

#include <gtest/gtest.h>

#include <string>

#include "base/sha256.h"
#include "platform/fs.h"
#include "tests/delta/patch_maker.h"
#include "tests/support/scratch_dir.h"

namespace {

using testpatch::MakePatch;
using testpatch::Noise;

std::string Sha256Hex(const std::string& bytes) {
  unsigned char hash[base::kSHA256Length];
  base::SHA256HashBytes(bytes.data(), bytes.size(), hash);
  return base::SHA256DigestToHex(hash);
}

// The first row is the good case and each later row changes one input, so the outcome tells which
// check stopped it.
TEST(FileApply, OnlyTheNamedBaseBecomesTheNamedResult) {
  const std::string base = Noise(1 << 20, 1);
  // The result overwrites 1024 bytes in place and appends 10, so it is 1048586 bytes long against
  // the base's 1048576.
  std::string result = base;
  result.replace(5000, 1024, Noise(1024, 2));
  result += "and a tail";
  // It has the base's exact size, so only the digest can tell the two apart.
  const std::string other = Noise(base.size(), 3);
  // Without zstd's own checksum, as the publisher makes patches: another
  // base decodes to a file of the right size that is not the result.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // The prefix is kept by reference and serves the next frame only, so base must stay alive and
  // unchanged until the compression below is done.
  ZSTD_CCtx_refPrefix(cctx, base.data(), base.size());
  std::string patch(ZSTD_compressBound(result.size()), '\0');
  patch.resize(ZSTD_compress2(cctx, &patch[0], patch.size(), result.data(), result.size()));
  ZSTD_freeCCtx(cctx);
  const std::string cut = patch.substr(0, patch.size() - 10);
  std::string flipped = patch;  // a bit of the new bytes the patch carries
  // Noise does not compress, so the 1024 new bytes stand almost as they are and fill most of the
  // patch, its middle included. The frame still decodes to the right size, which leaves the
  // result's digest to notice the change.
  flipped[flipped.size() / 2] ^= 0x40;

  delta::FilePatch line;
  line.base_size = base.size();
  line.base_sha256 = Sha256Hex(base);
  line.result_size = result.size();
  line.result_sha256 = Sha256Hex(result);
  delta::FilePatch wrong_result = line;
  // The size stays right, so the row that uses this line is refused for its digest alone.
  wrong_result.result_sha256 = Sha256Hex(other);

  using O = delta::FileApplyOutcome;
  const struct {
    const char* what;
    const std::string* installed;  // null: no file there
    const delta::FilePatch* line;
    const std::string* patch;
    bool target_folder;
    O outcome;
  } cases[] = {
      {"the base", &base, &line, &patch, true, O::Applied},
      {"no installed file", nullptr, &line, &patch, true, O::BaseDiffers},
      {"another file of the same size", &other, &line, &patch, true, O::BaseDiffers},
      {"a cut patch", &base, &line, &cut, true, O::PatchFailed},
      {"a flipped bit in the patch", &base, &line, &flipped, true, O::ResultDiffers},
      {"a result the index does not name", &base, &wrong_result, &patch, true, O::ResultDiffers},
      {"no folder for the result", &base, &line, &patch, false, O::WriteFailed},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps one row's new.bin from being taken for the next one's
    // result.
    testutil::ScratchDir dir;
    if (c.installed) {
      ASSERT_TRUE(testutil::WriteFile(dir / L"old.bin", *c.installed));
    }
    // The folder "none" is never created, so the write fails although base and patch are both
    // good.
    const std::wstring target =
        c.target_folder ? dir / L"new.bin" : dir / L"none" + platform::PathSeparator() + L"new.bin";
    delta::PatchOutcome patch_outcome;
    const O outcome = delta::ApplyFilePatch(dir / L"old.bin", *c.line, *c.patch, target,
                                            delta::FileTimes(), &patch_outcome);
    EXPECT_EQ(outcome, c.outcome) << c.what;
    if (outcome == O::Applied) {
      // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of noise.
      EXPECT_TRUE(testutil::ReadFileText(target) == result) << c.what;
    }
    // The decoder's own verdict is declared without a value and read only for this outcome.
    if (outcome == O::PatchFailed) {
      EXPECT_EQ(patch_outcome, delta::PatchOutcome::Damaged);
    }
  }
}

TEST(FileApply, TheResultTakesTheTimesGiven) {
  const std::string base = Noise(4096, 4);
  const std::string result = base + "more";
  const std::string patch = MakePatch(base, result);
  delta::FilePatch line;
  line.base_size = base.size();
  line.base_sha256 = Sha256Hex(base);
  line.result_size = result.size();
  line.result_sha256 = Sha256Hex(result);
  testutil::ScratchDir dir;
  ASSERT_TRUE(testutil::WriteFile(dir / L"old.bin", base));
  // Only the write time is set here, and it is the only one read back.
  delta::FileTimes times;
  times.write = 132000000000000000ull;  // 2019
  delta::PatchOutcome patch_outcome;
  ASSERT_EQ(delta::ApplyFilePatch(dir / L"old.bin", line, patch, dir / L"new.bin", times,
                                  &patch_outcome),
            delta::FileApplyOutcome::Applied);
  uint64_t written = 0;
  ASSERT_TRUE(testutil::GetWriteTime(dir / L"new.bin", &written));
  // The times count units of 100 ns, so dividing by 10000000 compares whole seconds and allows for
  // a file system that stores less detail.
  EXPECT_EQ(written / 10000000, times.write / 10000000);
}

}  // namespace
