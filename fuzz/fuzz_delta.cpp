// The delta package's two readers of downloaded bytes. An input whose first
// byte is even is a delta index: what parses must hold only well-formed
// fields. An odd one is a patch applied to a fixed reference: it must never
// write more than the size it declares.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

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
  size_t at = 0;
  uint64_t written = 0;
  delta::ApplyPatch(
      reference.data(), reference.size(),
      [&](void* out, size_t capacity, size_t* got) {
        *got = capacity < rest.size() - at ? capacity : rest.size() - at;
        memcpy(out, rest.data() + at, *got);
        at += *got;
        return true;
      },
      declared,
      [&](const void*, size_t n) {
        written += n;
        return true;
      });
  if (written > declared) abort();
  return 0;
}
