// The delta package's two readers of downloaded bytes. An input whose first
// byte is even is a delta index: what parses must hold only well-formed
// fields. An odd one is a patch applied to a fixed reference: it must never
// write more than the size it declares.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "delta/delta_index.h"
#include "delta/zstd_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    delta::DeltaIndex index;
    std::string error;
    if (!delta::ParseDeltaIndex(rest, &index, &error)) {
      if (error.empty()) abort();
      return 0;
    }
    for (const delta::FilePatch& p : index.patches) {
      if (p.base_sha256.size() != 64 || p.result_sha256.size() != 64 || p.path.empty() ||
          p.base_size > delta::kLargestPatchedFile || p.result_size > delta::kLargestPatchedFile)
        abort();
    }
    return 0;
  }
  std::string reference(4096, '\0');
  for (size_t i = 0; i < reference.size(); ++i) reference[i] = static_cast<char>(i * 7);
  const uint64_t declared = 4096 + 7 * (data[0] >> 1);
  std::string result;
  const delta::PatchOutcome outcome = delta::DecodePatch(reference.data(), reference.size(),
                                                         rest.data(), rest.size(), declared,
                                                         &result);
  // The decoder writes into the room it was given and no further.
  const uint64_t written = result.size();
  if (written > declared || (outcome == delta::PatchOutcome::Applied && written != declared))
    abort();
  return 0;
}
