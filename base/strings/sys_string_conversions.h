// Conversions between wide text and narrow text in the system's ANSI code
// page (UTF-8 stands in for it off Windows). Characters the code page cannot
// hold become its default character; a failed conversion gives "".
#pragma once

#include <string>

namespace base {

std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);

}  // namespace base
