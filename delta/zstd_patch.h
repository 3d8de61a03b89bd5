// Applying a patch made by zstd's patch-from mode: the new file is one zstd
// frame whose matches may reach back into the old file's bytes, which the
// decoder is given as its reference. Nothing in a patch is trusted: its frame
// may name a window the updater will not hold, or decode to more or fewer
// bytes than the index says, and either refuses the patch before a byte past
// the declared size is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace delta {

// The largest old or new file a patch may have. The old file is held whole in
// memory while the patch is applied, and the decoder's window spans it and
// the new file, so a patch costs at most this much twice over; a larger file
// ships whole.
constexpr uint64_t kLargestPatchedFile = uint64_t{64} << 20;
// The decoder refuses frames whose window is larger (2^27 = 128 MiB, the old
// and the new file at their largest).
constexpr int kPatchWindowLogMax = 27;

enum class PatchOutcome {
  Applied,      // the new file, exactly |result_size| bytes
  Damaged,      // not one whole, valid zstd frame (or bytes after it)
  OverBounds,   // window, reference or result larger than the bounds above
  SizeDiffers,  // decodes to another size than declared; nothing past it written
};
const char* PatchOutcomeText(PatchOutcome outcome);

// Decodes |patch| (all of it) against |reference| (the old file's bytes)
// into |result|, which is made |result_size| bytes long first: the decoder
// writes straight into it, never past it.
PatchOutcome DecodePatch(const void* reference, size_t reference_size, const void* patch,
                         size_t patch_size, uint64_t result_size, std::string* result);

}  // namespace delta
