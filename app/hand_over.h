// Brings the running application down after an update has been unpacked
// and starts it again with switches that announce the update.
#pragma once

#include <windows.h>

// How long the application is given to end by itself, as this program was
// built (app/app_exit_wait_setting.cpp): three minutes in qbupdate.exe.
DWORD BuiltAppExitWaitMs();

// Posts, waits up to `app_exit_wait_ms` for and ends the application only
// when `main_window` belongs to `app_process_id` and that process runs
// APPDIR\quorbin.exe.
void HandOverToApplication(HWND main_window, DWORD app_process_id, const wchar_t* app_dir,
                           const wchar_t* main_executable, const wchar_t* installed_version,
                           DWORD app_exit_wait_ms);
// Ends every process of the main executable ("quorbin.exe", any case) whose
// image lies in the application directory or below it, except the updater
// itself; a copy elsewhere is another installation and is left alone.
void TerminateAppInstances(const wchar_t* app_dir);
// Puts a delivered "quorbin_new.exe" in place of "quorbin.exe".
void SwapInNewExecutable(const wchar_t* app_dir);
