// Starting another program.
#pragma once

#include <stddef.h>

// The platform's limit of a command line, terminator included.
constexpr size_t kCommandLineChars = 32767;

// Starts "\"program_path\" arguments"; false, and nothing started, when that
// does not fit kCommandLineChars.
bool StartProcess(const wchar_t* program_path, const wchar_t* arguments);
