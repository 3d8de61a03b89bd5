// Patches made here the way the publisher's `zstd --patch-from` makes them
// (the old file as the encoder's prefix, a content checksum), then applied.
#include "delta/zstd_patch.h"
#include "tests/delta/patch_maker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testpatch::MakePatch;
using testpatch::Noise;

// The written bytes are kept for refused patches too, because the size test looks at how many
// there were.
struct Applied {
  delta::PatchOutcome outcome;
  std::string written;
};

// The result size is the caller's claim, separate from what the frame says; the tests vary it to
// set the two against each other.
Applied Apply(const std::string& base, const std::string& patch, uint64_t result_size) {
  Applied a;
  a.outcome = delta::DecodePatch(base.data(), base.size(), patch.data(), patch.size(),
                                 result_size, &a.written);
  return a;
}

class PatchTest : public ::testing::Test {
 protected:
  // The edit at 100000 keeps the length and lies before the insertion, so neither moves the other.
  // The result is 3145728 + 5000 = 3150728 bytes long.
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
  // The new bytes come to 1024 + 5000 = 6024, which leaves almost 4000 for describing the copied
  // parts. Without the base as prefix the noise would cost its full size.
  EXPECT_LT(patch_.size(), 10000u);  // not the file's 3 MiB
  Applied a = Apply(base_, patch_, result_.size());
  ASSERT_EQ(a.outcome, delta::PatchOutcome::Applied);
  EXPECT_TRUE(a.written == result_);
}

// The other base has the right size, so its patch decodes to the right length and the content
// checksum is what gives it away. The second frame is valid by itself and made for the same base,
// yet must be refused because it follows the first.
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
  // Frames that declare their size, and frames that do not (the decoder
  // then finds the size out against the room it was given).
  for (const std::string& patch : {patch_, MakePatch(base_, result_, 23)}) {
    Applied shorter = Apply(base_, patch, result_.size() - 1);
    EXPECT_EQ(shorter.outcome, delta::PatchOutcome::SizeDiffers);
    EXPECT_LE(shorter.written.size(), result_.size() - 1);
    Applied longer = Apply(base_, patch, result_.size() + 1);
    EXPECT_EQ(longer.outcome, delta::PatchOutcome::SizeDiffers);
    // The same patch passes with its true size, so the two refusals above come from the claimed
    // size alone.
    EXPECT_EQ(Apply(base_, patch, result_.size()).outcome, delta::PatchOutcome::Applied);
  }
}

TEST(PatchBounds, WindowsAndFilesOverTheBoundsAreRefused) {
  std::string base = Noise(4096, 4);
  std::string result = base + "more";
  // The result is only 4100 bytes, so it is the window the frame declares that is refused, not the
  // data. One step in the log doubles the window, and the limit itself is still accepted below.
  std::string wide = MakePatch(base, result, delta::kPatchWindowLogMax + 1);
  EXPECT_EQ(Apply(base, wide, result.size()).outcome, delta::PatchOutcome::OverBounds);
  std::string within = MakePatch(base, result, delta::kPatchWindowLogMax);
  EXPECT_EQ(Apply(base, within, result.size()).outcome, delta::PatchOutcome::Applied);
  std::string patch = MakePatch(base, result);
  // The patch is a good one; the claimed size alone is over the limit, and that is reported as
  // OverBounds rather than SizeDiffers.
  EXPECT_EQ(Apply(base, patch, delta::kLargestPatchedFile + 1).outcome,
            delta::PatchOutcome::OverBounds);
}

}  // namespace
