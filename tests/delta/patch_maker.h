// Patches made here the way the publisher's `zstd --patch-from` makes them:
// the old file as the encoder's prefix.
#pragma once

#include <gtest/gtest.h>
#include <zstd.h>

#include <random>
#include <string>

namespace testpatch {

inline std::string Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// |window_log| 0 lets the encoder choose, as the publisher's does; a larger
// one with an unknown content size makes the frame declare that window.
inline std::string MakePatch(const std::string& base, const std::string& result, int window_log = 0) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  if (window_log) ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_refPrefix(cctx, base.data(), base.size());
  std::string out(ZSTD_compressBound(result.size()) + 64, '\0');
  ZSTD_outBuffer output = {&out[0], out.size(), 0};
  ZSTD_inBuffer input = {result.data(), result.size(), 0};
  if (window_log) {
    // Fed in two steps, the encoder cannot see the whole input at once and
    // keeps the window it was given.
    ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_continue);
  } else {
    ZSTD_CCtx_setPledgedSrcSize(cctx, result.size());
  }
  size_t left;
  do {
    left = ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_end);
  } while (left != 0 && !ZSTD_isError(left));
  EXPECT_FALSE(ZSTD_isError(left));
  ZSTD_freeCCtx(cctx);
  out.resize(output.pos);
  return out;
}

}  // namespace testpatch
