// Starting another program.
#pragma once

#include <stddef.h>

// The platform's limit of a command line, terminator included.
constexpr size_t kCommandLineChars = 32767;

// Starts "\"program_path\" arguments"; false, and nothing started, when that
// does not fit kCommandLineChars.
bool StartProcess(const wchar_t* program_path, const wchar_t* arguments);
// The same as the signed-in user of the desktop (the token of the desktop
// shell's process), so that a program the elevated updater starts does not
// inherit its rights. Without a shell, or where that start fails, it is
// StartProcess.
bool StartProcessAsDesktopUser(const wchar_t* program_path, const wchar_t* arguments);
