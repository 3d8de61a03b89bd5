// Bounds of the download fronts that callers outside the engine name too.
#pragma once

#include <stdint.h>

// Bound of the fronts' downloads when the caller gives none, and of an
// unsigned build's package: the largest archive that the updater reads (no
// ZIP64), the same bound that tools/publish and docs/server.md name.
constexpr int64_t kDefaultMaxDownloadBytes = (int64_t{1} << 31) - 1;
