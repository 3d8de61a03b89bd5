/*
 * Cuts a command line into tokens in one left-to-right pass with a single index. The program token
 * is read first under its own simpler rules; after that the outer loop yields one argument per
 * turn while the inner loop decodes backslashes and quotes. No input is rejected: a quote still
 * open at the end of the text just ends the token there.
 */
#include "base/command_line_split.h"

namespace base {
namespace {

bool IsSeparator(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& text) {
  std::vector<std::wstring> tokens;
  const size_t n = text.size();
  size_t i = 0;

  // The program path cannot hold a double quote, so it needs no escapes.
  std::wstring program;
  if (n > 0 && text[0] == L'"') {
    for (i = 1; i < n && text[i] != L'"'; ++i) program += text[i];
    if (i < n) ++i;  // the closing quote
  } else {
    for (; i < n && !IsSeparator(text[i]); ++i) program += text[i];
  }
  tokens.push_back(program);

  while (i < n && IsSeparator(text[i])) ++i;
  while (i < n) {
    std::wstring token;
    bool quoted = false;
    while (i < n) {
      const wchar_t c = text[i];
      if (IsSeparator(c) && !quoted) break;
      if (c == L'\\') {
        size_t run = 0;
        while (i < n && text[i] == L'\\') {
          ++run;
          ++i;
        }
        // Three backslashes and a quote give one backslash and a literal quote, while three before
        // a letter stay three.
        if (i < n && text[i] == L'"') {
          token.append(run / 2, L'\\');
          if (run % 2 == 1) {
            token += L'"';
            ++i;
          }
          // An even run leaves the quote to toggle quoting below.
        } else {
          token.append(run, L'\\');
        }
        continue;
      }
      if (c == L'"') {
        if (quoted && i + 1 < n && text[i + 1] == L'"') {
          token += L'"';
          quoted = false;
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      token += c;
      ++i;
    }
    // Pushed even when empty, so a pair of quotes standing alone still counts as an argument.
    tokens.push_back(token);
    while (i < n && IsSeparator(text[i])) ++i;
  }
  return tokens;
}

}  // namespace base
