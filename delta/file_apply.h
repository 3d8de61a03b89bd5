// One changed file of a delta package applied as the updater applies it in
// the staging: the installed base, read whole through a handle that keeps
// writers out, must be the base its index line names (size and SHA-256); its
// patch decodes against it (delta/zstd_patch.h), and the new file must be the
// result the line names before it counts as staged.
#pragma once

#include <cstdint>
#include <string>

#include "delta/delta_index.h"
#include "delta/zstd_patch.h"
#include "platform/file.h"

namespace delta {

enum class FileApplyOutcome {
  Applied,
  BaseDiffers,    // the installed file is missing, unreadable or not the base
  PatchFailed,    // the patch does not decode: see *patch_outcome
  ResultDiffers,  // it decodes, but not to the file the index names
  WriteFailed,    // the new file cannot be made or written
};

// Times for the new file, in FILETIME units; 0 leaves one as the system sets it.
struct FileTimes {
  uint64_t creation = 0;
  uint64_t access = 0;
  uint64_t write = 0;
};

// Applies |patch_bytes| (the patch of |patch|) to the file at |base_path|
// and writes the result to |target| with |times|; a target that
// could not be written whole, or is not the result, may stay behind (it is
// in the staging, which goes). The base's digest and the decode, and the
// result's digest and its write, run side by side: the decode only ever
// writes into memory, and nothing counts before both digests are checked.
FileApplyOutcome ApplyFilePatch(const std::wstring& base_path, const FilePatch& patch,
                                const std::string& patch_bytes, const std::wstring& target,
                                const FileTimes& times, PatchOutcome* patch_outcome);

// Reads the first |size| bytes of |file| (all of them, or false).
bool ReadWhole(const platform::File& file, uint64_t size, std::string* bytes);

// The log's words for an outcome (and for |patch_outcome| under PatchFailed).
std::string FileApplyText(FileApplyOutcome outcome, PatchOutcome patch_outcome);

}  // namespace delta
