// Small helpers on the platform's file, path, version-resource and process
// services, shared by the whole updater. Paths are wide strings in fixed
// buffers of kPathChars characters, worked on in place.
//
// kPathChars is the platform's long-path limit, not MAX_PATH: an install
// folder may lie deeper than 260 characters, and the file functions reach
// such paths in their "\\?\" form (platform/long_path_win.h). The shell's
// path functions (PathAppendW, PathFileExistsW) stop at MAX_PATH, so the
// helpers here do their work themselves.
#pragma once

#include <windows.h>

#include <string>

constexpr size_t kPathChars = 32768;  // at most 32767 used, always terminated

// Status of the bounded formatting and copying functions.
constexpr HRESULT kFormatOk = 0;
constexpr HRESULT kFormatTruncated = static_cast<HRESULT>(0x8007007A);
constexpr HRESULT kFormatInvalidSize = static_cast<HRESULT>(0x80070057);

// Bounded formatting: the output is cut to the capacity less one and always
// terminated. Conversions are those of the Windows C runtime (in the wide
// functions "%s" takes wide text).
HRESULT FormatChars(wchar_t* dest, size_t size_chars, const wchar_t* format, ...);
HRESULT FormatBytes(wchar_t* dest, size_t size_bytes, const wchar_t* format, ...);
HRESULT FormatNarrow(char* dest, size_t size_bytes, const char* format, ...);
HRESULT CopyPath(wchar_t* dest, const wchar_t* source);  // dest holds kPathChars

// dir and name joined by the platform's path-append rule into out (kPathChars).
bool JoinPath(wchar_t* out, const wchar_t* dir, const wchar_t* name);
// The path-append rule in place: one backslash between |path| (kPathChars)
// and |name|, whose leading backslashes are dropped; false when it does not
// fit, and |path| is as it was.
bool AppendPath(wchar_t* path, const wchar_t* name);
// Whether anything is at |path|, at any length.
bool FileExists(const wchar_t* path);
bool RemoveLastPathComponent(wchar_t* path);
bool CreateParentDirectories(const wchar_t* file_path);
bool GetDefaultLogDirectory(wchar_t* out_path);
bool GetModuleLeafName(HMODULE module, wchar_t* out_name);
bool DeletePath(const wchar_t* path);

// The platform's limit of a command line, terminator included.
constexpr size_t kCommandLineChars = 32767;

// Starts "\"program_path\" arguments"; false, and nothing started, when that
// does not fit kCommandLineChars.
bool StartProcess(const wchar_t* program_path, const wchar_t* arguments);

bool GetFileVersionNumbers(const wchar_t* path, DWORD* most_significant, DWORD* least_significant);
bool GetFileVersionText(const wchar_t* path, std::string* text);
