// Narrow text conversions. On Windows the narrow side is the active ANSI code
// page (CP_ACP); on POSIX, UTF-8 stands in for it.
#pragma once

#include <string>

namespace platform {

// MultiByteToWideChar/WideCharToMultiByte with CP_ACP and no flags: with no
// output buffer (out == nullptr) they return the length needed; 0 on failure.
int AnsiToWideChars(const char* in, int in_length, wchar_t* out, int out_length);
int WideToAnsiChars(const wchar_t* in, int in_length, char* out, int out_length);

// The calling thread's ANSI code page (CP_THREAD_ACP), in which the download
// engine writes its log texts; UTF-8 on POSIX.
std::string WideToThreadAnsi(const std::wstring& text);

// UTF-8 on both builds, for tools and tests that take paths from argv.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

}  // namespace platform
