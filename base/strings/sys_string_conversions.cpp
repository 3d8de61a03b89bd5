#include "base/strings/sys_string_conversions.h"

#include <limits.h>

#include "platform/codepage.h"

namespace base {

// Both directions: measure, then convert into a string of exactly that size.
// The platform is given the explicit length, so no terminator is involved.

std::wstring AnsiToWide(const std::string& text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
  const int in_length = static_cast<int>(text.size());
  const int length = platform::AnsiToWideChars(text.data(), in_length, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  platform::AnsiToWideChars(text.data(), in_length, &wide[0], length);
  return wide;
}

std::string WideToAnsi(const std::wstring& text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return std::string();
  const int in_length = static_cast<int>(text.size());
  const int length = platform::WideToAnsiChars(text.data(), in_length, nullptr, 0);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<size_t>(length), '\0');
  platform::WideToAnsiChars(text.data(), in_length, &narrow[0], length);
  return narrow;
}

}  // namespace base
