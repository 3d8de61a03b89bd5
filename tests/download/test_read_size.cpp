#include "download/read_size.h"

#include <gtest/gtest.h>

TEST(ReadSize, GrowsOnQuickFullPiecesShrinksOnSlowOnesWithinBounds) {
  struct Case {
    uint32_t asked, got, elapsedMs, next;
  } cases[] = {
      {kMinReadSize, kMinReadSize, 0, 2 * kMinReadSize},          // at once: doubles
      {kReadBufferSize / 2, kReadBufferSize / 2, 99, kReadBufferSize},
      {kReadBufferSize, kReadBufferSize, 0, kReadBufferSize},     // never past the buffer
      {4 * kMinReadSize, 4 * kMinReadSize - 1, 0, 4 * kMinReadSize},  // short piece: end of body
      {4 * kMinReadSize, 0, 0, 4 * kMinReadSize},
      {4 * kMinReadSize, 4 * kMinReadSize, 100, 4 * kMinReadSize},  // neither quick nor slow
      {4 * kMinReadSize, 4 * kMinReadSize, 400, 4 * kMinReadSize},
      {4 * kMinReadSize, 4 * kMinReadSize, 401, 2 * kMinReadSize},  // slow: halves
      {4 * kMinReadSize, 100, 1000, 2 * kMinReadSize},
      {kMinReadSize, kMinReadSize, 1000, kMinReadSize},           // halving stops at the least
      // Over a second: a trickle, read in pieces that land at least as often.
      {4 * kMinReadSize, 100, 1001, kTrickleReadSize},
      {kReadBufferSize, kReadBufferSize, 5000, kTrickleReadSize},
      {kTrickleReadSize, kTrickleReadSize, 0, 2 * kTrickleReadSize},  // and grows back
      {kTrickleReadSize, kTrickleReadSize, 401, kTrickleReadSize},
      {1, 1, 0, kTrickleReadSize},                                // out of range: clamped
      {0, 0, 0, kMinReadSize},                                    // a fresh connection
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0, kReadBufferSize},             // out of range: clamped
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextReadSize(c.asked, c.got, c.elapsedMs), c.next)
        << c.asked << " " << c.got << " " << c.elapsedMs;
}

TEST(ReadSize, AFastLinkReachesTheFullBufferInFewPieces) {
  uint32_t size = kMinReadSize;
  int pieces = 0;
  while (size < kReadBufferSize && pieces < 10) {
    size = NextReadSize(size, size, 0);
    ++pieces;
  }
  EXPECT_EQ(size, kReadBufferSize);
  EXPECT_EQ(pieces, 7);  // 32 KiB doubled seven times is 4 MiB
}
