// The block functions behind base::SHA256: each folds `count` 64-byte blocks
// into the eight state words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {
namespace sha256_internal {

extern const uint32_t kRoundConstants[64];

void ProcessBlocksPortable(uint32_t* state, const unsigned char* blocks, size_t count);

// The processor's SHA extensions; only valid to call when CpuHasShaExtensions().
void ProcessBlocksShaNi(uint32_t* state, const unsigned char* blocks, size_t count);
bool CpuHasShaExtensions();

}  // namespace sha256_internal
}  // namespace base
