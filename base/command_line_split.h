// A portable splitter with the rules of the Windows CommandLineToArgvW, for
// builds without it (and to check it against the real one under Wine).
#pragma once

#include <string>
#include <vector>

namespace base {

// Splits a whole command line into the program token and its arguments:
// - The program token ends at the next space or tab, or, when the text starts
//   with a double quote, at the next double quote; backslashes there are
//   plain characters. Text starting with whitespace gives an empty program.
// - Arguments are separated by spaces and tabs outside double quotes.
// - 2n backslashes before a double quote give n backslashes and the quote
//   toggles quoting; 2n+1 give n backslashes and a literal quote; backslashes
//   not before a quote are literal.
// - Inside quotes, two double quotes in a row give one literal quote and end
//   the quoted part.
// The Windows function answers "" with the path of the running program; this
// one gives a single empty program token.
std::vector<std::wstring> SplitCommandLine(const std::wstring& text);

}  // namespace base
