// The updater's one job: from the check schedule to an unpacked update
// package, then the hand-over to the application.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "app/update_context.h"
#include "qbupdate/update_result.h"

// Takes ownership of `context`. True exactly when a package was downloaded,
// verified and unpacked into the application directory.
bool RunUpdate(UpdateContext* context);

// The application as a run sees it.
struct Application {
  HWND window;
  DWORD process_id;  // 0: none to ask, tell or hand over to
  // The process, held open (hand_over.h's OpenApplication); null without
  // one, or when the window or image is not the application's.
  HANDLE process;
  std::wstring dir;
  const wchar_t* main_executable;
  DWORD exit_wait_ms;
  bool reports_health;
};

// What a run did with a release kept from an earlier one.
struct KeptReleaseStep {
  qbupdate::UpdateOutcome outcome;
  bool hand_over;  // the application is to be ended and started again
  bool told;       // it has had the update-ready message already
};

// Before anything else, the releases kept in the update folder: an unproven
// one due to go is rolled back; one that waits for the application (it
// answered "later") is offered again and put in place, without a download.
// None: nothing was kept, or nothing came of it, and the run goes on.
std::optional<KeptReleaseStep> KeptReleasesFirst(const Application& app,
                                                 qbupdate::UpdateResult* result);
