// What the entry point hands to the update run.
#pragma once

#include <windows.h>

#include <string>

#include "qbupdate/update_result.h"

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
};
