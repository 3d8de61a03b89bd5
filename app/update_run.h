// The updater's one job: from the check schedule to an unpacked update
// package, then the hand-over to the application.
#pragma once

#include "app/update_context.h"

// Takes ownership of `context`. True exactly when a package was downloaded,
// verified and unpacked into the application directory.
bool RunUpdate(UpdateContext* context);
