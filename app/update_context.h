// What the entry point hands to the update run.
#pragma once

#include <windows.h>

#include <string>

struct UpdateContext {
  HWND main_window;
  DWORD app_process_id;  // 0: no application process to hand over to
  std::wstring app_dir;
  std::wstring channel_id;
};
