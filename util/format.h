// Bounded formatting and copying into fixed buffers, cut and always
// terminated. Paths are wide strings in buffers of kPathChars characters.
//
// kPathChars is the platform's long-path limit, not MAX_PATH: an install
// folder may lie deeper than 260 characters, and the file functions reach
// such paths in their "\\?\" form (platform/long_path_win.h). The shell's
// path functions (PathAppendW, PathFileExistsW) stop at MAX_PATH, so the
// helpers in util/paths.h do their work themselves.
#pragma once

#include <windows.h>

constexpr size_t kPathChars = 32768;  // at most 32767 used, always terminated

// Status of the bounded formatting and copying functions.
constexpr HRESULT kFormatOk = 0;
constexpr HRESULT kFormatTruncated = static_cast<HRESULT>(0x8007007A);
constexpr HRESULT kFormatInvalidSize = static_cast<HRESULT>(0x80070057);

// The output is cut to the capacity less one and always terminated.
// Conversions are those of the Windows C runtime (in the wide functions "%s"
// takes wide text).
HRESULT FormatChars(wchar_t* dest, size_t size_chars, const wchar_t* format, ...);
HRESULT FormatBytes(wchar_t* dest, size_t size_bytes, const wchar_t* format, ...);
HRESULT FormatNarrow(char* dest, size_t size_bytes, const char* format, ...);
HRESULT CopyPath(wchar_t* dest, const wchar_t* source);  // dest holds kPathChars
