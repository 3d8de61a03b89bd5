/*
 * Implements the conversions on the Win32 code page calls, where the narrow side depends on the
 * function: CP_ACP, CP_THREAD_ACP or UTF-8. The ANSI pair passes its arguments straight through,
 * while the string versions call twice, first to measure and then to fill a string of exactly that
 * size.
 */
#include "platform/codepage.h"

#include <windows.h>

namespace platform {

int AnsiToWideChars(const char* in, int in_length, wchar_t* out, int out_length) {
  return MultiByteToWideChar(CP_ACP, 0, in, in_length, out, out_length);
}

int WideToAnsiChars(const wchar_t* in, int in_length, char* out, int out_length) {
  return WideCharToMultiByte(CP_ACP, 0, in, in_length, out, out_length, nullptr, nullptr);
}

std::string WideToThreadAnsi(const std::wstring& text) {
  // Win32 treats an input length of 0 as an error, so empty text is answered before the call.
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  int n = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  // A failed measurement returns 0 and so ends as an empty string, which callers cannot tell from
  // empty input.
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), length, &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, nullptr);
  return out;
}

}  // namespace platform
