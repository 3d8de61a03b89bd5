// Patches made here the way the publisher's `zstd --patch-from` makes them
// (the old file as the encoder's prefix, a content checksum), then applied.
#include "delta/zstd_patch.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <random>
#include <string>

namespace {

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// |window_log| 0 lets the encoder choose, as the publisher's does; a larger
// one with an unknown content size makes the frame declare that window.
std::string MakePatch(const std::string& base, const std::string& result, int window_log = 0) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  if (window_log) ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_refPrefix(cctx, base.data(), base.size());
  std::string out(ZSTD_compressBound(result.size()) + 64, '\0');
  ZSTD_outBuffer output = {&out[0], out.size(), 0};
  ZSTD_inBuffer input = {result.data(), result.size(), 0};
  if (window_log) {
    // Fed in two steps, the encoder cannot see the whole input at once and
    // keeps the window it was given.
    ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_continue);
  } else {
    ZSTD_CCtx_setPledgedSrcSize(cctx, result.size());
  }
  size_t left;
  do {
    left = ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_end);
  } while (left != 0 && !ZSTD_isError(left));
  EXPECT_FALSE(ZSTD_isError(left));
  ZSTD_freeCCtx(cctx);
  out.resize(output.pos);
  return out;
}

struct Applied {
  delta::PatchOutcome outcome;
  std::string written;
};

// Feeds the patch in pieces of |piece| bytes, as the archive reader does.
Applied Apply(const std::string& base, const std::string& patch, uint64_t result_size,
              size_t piece = 4096) {
  size_t at = 0;
  Applied a;
  a.outcome = delta::ApplyPatch(
      base.data(), base.size(),
      [&](void* data, size_t capacity, size_t* got) {
        *got = std::min({capacity, piece, patch.size() - at});
        std::memcpy(data, patch.data() + at, *got);
        at += *got;
        return true;
      },
      result_size,
      [&](const void* data, size_t size) {
        a.written.append(static_cast<const char*>(data), size);
        return true;
      });
  return a;
}

class PatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = Noise(3 << 20, 1);
    result_ = base_;
    result_.replace(100000, 1024, Noise(1024, 2));  // a 1 KiB edit
    result_.insert(2000000, Noise(5000, 3));         // and an insertion
    patch_ = MakePatch(base_, result_);
  }
  std::string base_, result_, patch_;
};

TEST_F(PatchTest, AnEditCostsItsChangeAndAppliesToTheNewFile) {
  EXPECT_LT(patch_.size(), 10000u);  // not the file's 3 MiB
  for (size_t piece : {size_t{1}, size_t{4096}, patch_.size()}) {
    Applied a = Apply(base_, patch_, result_.size(), piece);
    ASSERT_EQ(a.outcome, delta::PatchOutcome::Applied) << piece;
    EXPECT_TRUE(a.written == result_) << piece;
  }
}

TEST_F(PatchTest, AnythingButTheOneFrameForThisBaseIsRefused) {
  std::string other_base = Noise(base_.size(), 9);
  std::string cut = patch_.substr(0, patch_.size() - 10);
  std::string flipped = patch_;
  flipped[flipped.size() / 2] ^= 0x40;
  const struct {
    const char* name;
    const std::string* base;
    std::string patch;
  } cases[] = {
      {"another base", &other_base, patch_},
      {"cut short", &base_, cut},
      {"a flipped bit", &base_, flipped},
      {"a byte after the frame", &base_, patch_ + "x"},
      {"a second frame", &base_, patch_ + MakePatch(base_, "tail")},
      {"nothing", &base_, ""},
  };
  for (const auto& c : cases) {
    Applied a = Apply(*c.base, c.patch, result_.size());
    EXPECT_EQ(a.outcome, delta::PatchOutcome::Damaged) << c.name;
  }
}

TEST_F(PatchTest, AResultOfAnotherSizeIsRefusedWithoutWritingPastTheDeclaredOne) {
  Applied shorter = Apply(base_, patch_, result_.size() - 1);
  EXPECT_EQ(shorter.outcome, delta::PatchOutcome::SizeDiffers);
  EXPECT_LE(shorter.written.size(), result_.size() - 1);
  Applied longer = Apply(base_, patch_, result_.size() + 1);
  EXPECT_EQ(longer.outcome, delta::PatchOutcome::SizeDiffers);
}

TEST(PatchBounds, WindowsAndFilesOverTheBoundsAreRefused) {
  std::string base = Noise(4096, 4);
  std::string result = base + "more";
  std::string wide = MakePatch(base, result, delta::kPatchWindowLogMax + 1);
  EXPECT_EQ(Apply(base, wide, result.size()).outcome, delta::PatchOutcome::OverBounds);
  std::string within = MakePatch(base, result, delta::kPatchWindowLogMax);
  EXPECT_EQ(Apply(base, within, result.size()).outcome, delta::PatchOutcome::Applied);
  std::string patch = MakePatch(base, result);
  EXPECT_EQ(Apply(base, patch, delta::kLargestPatchedFile + 1).outcome,
            delta::PatchOutcome::OverBounds);
}

TEST(PatchIo, FailedReadsAndWritesAreTheirOwnOutcomes) {
  std::string base = Noise(4096, 5);
  std::string result = base + "more";
  std::string patch = MakePatch(base, result);
  auto read_ok = [&, at = size_t{0}](void* data, size_t capacity, size_t* got) mutable {
    *got = std::min(capacity, patch.size() - at);
    std::memcpy(data, patch.data() + at, *got);
    at += *got;
    return true;
  };
  auto write_ok = [](const void*, size_t) { return true; };
  EXPECT_EQ(delta::ApplyPatch(base.data(), base.size(),
                              [](void*, size_t, size_t*) { return false; }, result.size(),
                              write_ok),
            delta::PatchOutcome::ReadFailed);
  EXPECT_EQ(delta::ApplyPatch(base.data(), base.size(), read_ok, result.size(),
                              [](const void*, size_t) { return false; }),
            delta::PatchOutcome::WriteFailed);
}

}  // namespace
