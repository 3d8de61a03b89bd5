// The process-wide, printf-style text log. A line reaches the file only when
// its level is not above the threshold; each call opens the file, appends one
// line and closes it again, so the file is never held open.
#pragma once

#include <windows.h>

#include "qbupdate/updater_contract.h"
#include "util/format.h"

// Levels of the two writers, as the application's side of the contract gives
// them; they look like bits but are compared as numbers.
constexpr DWORD kLogLevelUpdate = qbupdate::kLogLevelUpdater;
constexpr DWORD kLogLevelDownload = qbupdate::kLogLevelDownload;

// Posted to the notify window with lParam a heap copy of the line, which the
// receiver frees with free().
constexpr UINT kLogLineMessage = 1284;

struct LogSettings {
  HWND notify_window;
  DWORD level_threshold;
  wchar_t path[kPathChars];  // empty: the default path beside the executable
};

void InitLog(const LogSettings& settings);
void WriteLog(DWORD level, const char* format, ...)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)));

// Where a full volume kept lines out of the log (a log that was asked for,
// in a folder that exists), the process's end says so in the Windows event
// log, application log, source "qbupdate", event 1 (an error): the log's
// path, |exit_code| and the last lines that were lost. Nothing otherwise.
constexpr wchar_t kEventSource[] = L"qbupdate";
constexpr DWORD kEventLogLost = 1;
void ReportLostLogLines(unsigned exit_code);
