// The package download's build settings (CMake cache variables of the same
// names, see docs/development.md), compiled into each program that runs
// the update.
#include "package_download/package_download.h"

#if !defined(QB_PACKAGE_CONNECTIONS) || !defined(QB_PACKAGE_STALL_SECONDS) || \
    !defined(QB_PACKAGE_TIME_LIMIT_SECONDS)
#error "the build sets QB_PACKAGE_CONNECTIONS, QB_PACKAGE_STALL_SECONDS and QB_PACKAGE_TIME_LIMIT_SECONDS"
#endif

static_assert(QB_PACKAGE_CONNECTIONS >= 1 && QB_PACKAGE_CONNECTIONS <= 10,
              "the engine runs 1 to 10 connections");
// A connection that keeps failing waits up to 10 s before it retries: a
// stall time within that would end runs that are only waiting for a retry.
static_assert(QB_PACKAGE_STALL_SECONDS > 10 && QB_PACKAGE_TIME_LIMIT_SECONDS > 10,
              "the stall time and the bound lie above the engine's retry delay");
static_assert(QB_PACKAGE_TIME_LIMIT_SECONDS <= 86400, "the tick arithmetic holds a day");

const PackageDownloadSettings& BuiltPackageDownloadSettings() {
  static const PackageDownloadSettings settings = {QB_PACKAGE_CONNECTIONS,
                                                   QB_PACKAGE_STALL_SECONDS * 1000u,
                                                   QB_PACKAGE_TIME_LIMIT_SECONDS * 1000u};
  return settings;
}
