#include "delta/zstd_patch.h"

#define ZSTD_STATIC_LINKING_ONLY  // the frame header reader
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>

namespace delta {

namespace {

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

PatchOutcome FromError(size_t code) {
  switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_frameParameter_windowTooLarge:
    case ZSTD_error_memory_allocation:
      return PatchOutcome::OverBounds;
    default:
      return PatchOutcome::Damaged;
  }
}

}  // namespace

const char* PatchOutcomeText(PatchOutcome outcome) {
  switch (outcome) {
    case PatchOutcome::Applied: return "applied";
    case PatchOutcome::Damaged: return "damaged patch";
    case PatchOutcome::OverBounds: return "patch over the size bounds";
    case PatchOutcome::SizeDiffers: return "patch result of another size than declared";
  }
  return "unknown";
}

PatchOutcome DecodePatch(const void* reference, size_t reference_size, const void* patch,
                         size_t patch_size, uint64_t result_size, std::string* result) {
  if (reference_size > kLargestPatchedFile || result_size > kLargestPatchedFile) {
    return PatchOutcome::OverBounds;
  }
  // The frame says what it needs before anything is decoded: one frame, a
  // window within the bound (the decoder writes into |result| and holds no
  // window of its own, so the bound is checked here), and the declared size
  // when it names one.
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, patch, patch_size) != 0 || header.frameType != ZSTD_frame)
    return PatchOutcome::Damaged;
  if (header.windowSize > (uint64_t{1} << kPatchWindowLogMax)) return PatchOutcome::OverBounds;
  if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && header.frameContentSize != result_size)
    return PatchOutcome::SizeDiffers;
  // The reference applies to one frame only: anything after it would be
  // decoded without it, so a patch is exactly one frame.
  const size_t frame_size = ZSTD_findFrameCompressedSize(patch, patch_size);
  if (ZSTD_isError(frame_size) || frame_size != patch_size) return PatchOutcome::Damaged;

  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return PatchOutcome::OverBounds;
  // Set here too, not left to the library's default (which is larger).
  size_t rc = ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kPatchWindowLogMax);
  if (ZSTD_isError(rc)) return PatchOutcome::OverBounds;
  rc = ZSTD_DCtx_refPrefix(dctx.get(), reference, reference_size);
  if (ZSTD_isError(rc)) return PatchOutcome::OverBounds;
  result->resize(static_cast<size_t>(result_size));
  const size_t made = ZSTD_decompressDCtx(dctx.get(), result->empty() ? nullptr : &(*result)[0],
                                          result->size(), patch, patch_size);
  if (ZSTD_isError(made)) {
    return ZSTD_getErrorCode(made) == ZSTD_error_dstSize_tooSmall ? PatchOutcome::SizeDiffers
                                                                   : FromError(made);
  }
  return made == result_size ? PatchOutcome::Applied : PatchOutcome::SizeDiffers;
}

}  // namespace delta
