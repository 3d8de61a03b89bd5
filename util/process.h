// Starting another program.
#pragma once

#include <stddef.h>

// The platform's limit of a command line, terminator included.
constexpr size_t kCommandLineChars = 32767;

// Starts "\"program_path\" arguments"; false, and nothing started, when that
// does not fit kCommandLineChars. A |program_path| of MAX_PATH characters or
// more is started by its short form, and not at all where that form is no
// shorter (a volume without short names).
bool StartProcess(const wchar_t* program_path, const wchar_t* arguments);
