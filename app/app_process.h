// Which processes and windows the updater may act on. It runs elevated, and
// its switches come from whoever started it: a window and a process id of
// other programs must never make it post to, wait for or end them.
#pragma once

#include <windows.h>

#include "platform/scoped_handle.h"

// Opens the process `process_id` with `access` when it owns `window` and runs
// the image APPDIR\quorbin.exe (the same file, however the path is spelt);
// otherwise none.
platform::ScopedKernelHandle OpenApplicationProcess(HWND window, DWORD process_id,
                                                    const wchar_t* app_dir, DWORD access);

// The same check, for the start-up: true when OpenApplicationProcess would
// succeed.
bool IsApplicationWindow(HWND window, DWORD process_id, const wchar_t* app_dir);

// True when the process runs an image that lies in `folder` or below it.
bool IsImageInsideFolder(HANDLE process, const wchar_t* folder);
