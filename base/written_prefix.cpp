#include "base/written_prefix.h"

#include <algorithm>

namespace base {

void WrittenPrefix::Report(uint64_t frontier) {
  const uint64_t now = packed_.load();
  uint64_t generation = now >> kFrontierBits;
  frontier = std::min(frontier, kFrontierMask);
  if (frontier < (now & kFrontierMask)) ++generation;
  packed_.store((generation << kFrontierBits) | frontier);
}

WrittenPrefix::State WrittenPrefix::Load() const {
  const uint64_t now = packed_.load();
  return {static_cast<uint32_t>(now >> kFrontierBits), now & kFrontierMask};
}

}  // namespace base
