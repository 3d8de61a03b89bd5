// Brings the running application down after an update has been unpacked
// and starts it again with switches that announce the update.
#pragma once

#include <windows.h>

#include "platform/scoped_handle.h"

// How long the application is given to end by itself, as this program was
// built (app/app_exit_wait_setting.cpp): three minutes in qbupdate.exe.
DWORD BuiltAppExitWaitMs();

// The application's answer to the update-ready message.
enum class AppReply {
  NotAsked,  // no process, or the window is not its own (any more)
  None,      // no reply, another value, no reply in time, or a hung window
  Later,     // qbupdate::kUpdateReplyLater: not now
};

// The application's process, opened to be waited for and ended, when
// `main_window` belongs to `app_process_id` and that process runs
// APPDIR\quorbin.exe; none otherwise. Held from the start of the run to its
// end, so that the process id cannot go to another process meanwhile.
platform::ScopedKernelHandle OpenApplication(HWND main_window, DWORD app_process_id,
                                             const wchar_t* app_dir);

// Sends the update-ready message (qbupdate::kUpdateReadyReplyMs at most)
// when `main_window` is still a window of `process`.
AppReply AskApplication(HWND main_window, HANDLE process);

// Waits up to `wait_ms` for the application to end by itself; true when it
// has, or there is no process.
bool WaitForApplicationEnd(HANDLE process, DWORD wait_ms);

// Tells the application (unless `told`: asked already; and only while
// `main_window` is a window of `process`), waits up to `app_exit_wait_ms`
// for it and ends it (nothing of that without `process`); then ends the
// other copies and starts the application again.
void HandOverToApplication(HWND main_window, HANDLE process, const wchar_t* app_dir,
                           const wchar_t* main_executable, const wchar_t* installed_version,
                           DWORD app_exit_wait_ms, bool told);
// Ends every process of the main executable ("quorbin.exe", any case) whose
// image lies in the application directory or below it, except the updater
// itself; a copy elsewhere is another installation and is left alone.
void TerminateAppInstances(const wchar_t* app_dir);
// Puts a delivered "quorbin_new.exe" in place of "quorbin.exe".
void SwapInNewExecutable(const wchar_t* app_dir);
