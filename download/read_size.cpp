#include "download/read_size.h"

#include <algorithm>

namespace {

// A piece that took under this long may grow, one over the longer time
// shrinks: a slow link sees a piece land at least about twice a second.
constexpr uint32_t kGrowBelowMs = 100;
constexpr uint32_t kShrinkAboveMs = 400;
constexpr uint32_t kTrickleAboveMs = 1000;

}  // namespace

uint32_t NextReadSize(uint32_t asked, uint32_t got, uint32_t elapsedMs) {
  if (asked == 0) asked = kMinReadSize;
  if (asked < kTrickleReadSize) asked = kTrickleReadSize;
  if (asked > kReadBufferSize) asked = kReadBufferSize;
  if (elapsedMs > kTrickleAboveMs) return kTrickleReadSize;
  if (elapsedMs > kShrinkAboveMs) return asked / 2 < kMinReadSize ? std::min(asked, kMinReadSize) : asked / 2;
  // A short piece is the body's end or the block's, not the link's speed.
  if (got == asked && elapsedMs < kGrowBelowMs)
    return asked * 2 > kReadBufferSize ? kReadBufferSize : asked * 2;
  return asked;
}
