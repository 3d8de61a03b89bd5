#include "delta/zstd_patch.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <memory>
#include <vector>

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
    case PatchOutcome::ReadFailed: return "patch unreadable";
    case PatchOutcome::WriteFailed: return "result not written";
  }
  return "unknown";
}

PatchOutcome ApplyPatch(const void* reference, size_t reference_size, const PatchReader& read,
                        uint64_t result_size, const ResultWriter& write) {
  if (reference_size > kLargestPatchedFile || result_size > kLargestPatchedFile) {
    return PatchOutcome::OverBounds;
  }
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return PatchOutcome::OverBounds;
  // The bound is set here, not left to the library's default (which is
  // larger), so a frame cannot make the decoder hold more than we allow.
  size_t rc = ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kPatchWindowLogMax);
  if (ZSTD_isError(rc)) return PatchOutcome::OverBounds;
  rc = ZSTD_DCtx_refPrefix(dctx.get(), reference, reference_size);
  if (ZSTD_isError(rc)) return PatchOutcome::OverBounds;

  std::vector<char> in(ZSTD_DStreamInSize());
  std::vector<char> out(size_t{1} << 20);
  uint64_t written = 0;
  bool frame_done = false;
  for (;;) {
    size_t got = 0;
    if (!read(in.data(), in.size(), &got)) return PatchOutcome::ReadFailed;
    if (got == 0) break;
    // The reference applies to one frame only: anything after it would be
    // decoded without it, so a patch is exactly one frame.
    if (frame_done) return PatchOutcome::Damaged;
    ZSTD_inBuffer input = {in.data(), got, 0};
    // A full output buffer may leave decoded bytes inside the decoder, so
    // it is called again until it hands back less than it could.
    bool full = false;
    do {
      ZSTD_outBuffer output = {out.data(), out.size(), 0};
      size_t left = ZSTD_decompressStream(dctx.get(), &output, &input);
      if (ZSTD_isError(left)) return FromError(left);
      if (output.pos > result_size - written) return PatchOutcome::SizeDiffers;
      if (output.pos > 0 && !write(out.data(), output.pos)) return PatchOutcome::WriteFailed;
      written += output.pos;
      full = output.pos == output.size;
      if (left == 0) {
        frame_done = true;
        if (input.pos < input.size) return PatchOutcome::Damaged;
        full = false;
      }
    } while (input.pos < input.size || full);
  }
  if (!frame_done) return PatchOutcome::Damaged;
  return written == result_size ? PatchOutcome::Applied : PatchOutcome::SizeDiffers;
}

}  // namespace delta
