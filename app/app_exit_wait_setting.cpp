// The hand-over's wait for the application to end, a build setting of each
// program that runs the update (qb_updater_program in app/CMakeLists.txt).
#include "app/hand_over.h"

#ifndef QB_APP_EXIT_WAIT_SECONDS
#error "the build sets QB_APP_EXIT_WAIT_SECONDS"
#endif

static_assert(QB_APP_EXIT_WAIT_SECONDS >= 1 && QB_APP_EXIT_WAIT_SECONDS <= 3600,
              "the application is given 1 s to an hour");

DWORD BuiltAppExitWaitMs() { return QB_APP_EXIT_WAIT_SECONDS * 1000u; }
