// Bounds of the download fronts that callers outside the engine name too.
#pragma once

#include <stdint.h>

// Bound of the fronts' downloads when the caller gives none: far above any
// manifest or package of the application, far below what fills a disk.
constexpr int64_t kDefaultMaxDownloadBytes = int64_t{1} << 30;
