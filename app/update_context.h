// What the entry point hands to the update run.
#pragma once

#include <windows.h>

#include <string>

#include "qbupdate/update_result.h"

struct KeptReleaseStep;

struct UpdateContext {
  HWND main_window;
  DWORD app_process_id;  // 0: no application process to hand over to
  std::wstring app_dir;
  std::wstring channel_id;
  // Where the run tells its outcome and the versions (the entry point's,
  // which outlives the context).
  qbupdate::UpdateResult* result;
  // The elevated install step's release (app/elevated_install.h): the run
  // installs exactly that one or nothing, and hands over to nobody. Empty
  // in the run the application started.
  std::wstring elevated_release;
  // The hand-over's wait for the application to end (qbupdate's
  // --app-exit-wait, else the build's).
  DWORD app_exit_wait_ms;
  // The application reports healthy (--app-reports-health): the replaced
  // release is kept until it has.
  bool reports_health;
  // The elevated step's run: where it tells what the process that started
  // it is to do (app/elevated_install.h). Null elsewhere.
  KeptReleaseStep* elevated_step;
  // In the process the application started, for a folder the user cannot
  // change: what the elevated step at the start did with a cut install or
  // a kept release, as its exit code; 0 when nothing.
  DWORD first_step_code;
};
