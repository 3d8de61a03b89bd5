// How many bytes a connection's next read asks for. A read under Wine costs
// a fixed round trip whatever its size, so a fast connection reads large
// pieces; but a read returns only when its piece is full, so a slow one
// keeps small pieces: its bytes reach the file, the resume record and the
// progress report as often as they always did.
#pragma once

#include <stdint.h>

// Smallest and largest piece; each connection slot owns a buffer of the
// largest. On loopback every doubling up to 4 MiB took time off a large
// download, 8 MiB added some (bench/read_size.py, bench/download.py).
constexpr uint32_t kMinReadSize = 32768;
// The piece after one that took longer than a second, and the first one of
// a job with a stall limit: what a link of 2 KB/s brings in a second. A
// read returns only when its piece is full, so a read of this size or less
// first asks what has arrived and takes no more than that: on a trickle
// each byte lands (and counts against the stall limit) as it comes.
constexpr uint32_t kTrickleReadSize = 2048;
constexpr uint32_t kReadBufferSize = 4 * 1024 * 1024;

// The next piece after one that asked for `asked` bytes and got `got` in
// `elapsedMs`: twice as large after a full piece that came quickly, half as
// large after one that took long (not below kMinReadSize), kTrickleReadSize
// after one that took over a second; within kTrickleReadSize..kReadBufferSize.
uint32_t NextReadSize(uint32_t asked, uint32_t got, uint32_t elapsedMs);
