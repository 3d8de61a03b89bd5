/*
 * Trims, splits and lower-cases strings using fixed character tests that do not depend on the C
 * locale. One template does the trimming for narrow and wide text, and the splitter passes its
 * pieces through the narrow form. No state is kept between calls.
 */
#include "base/strings/string_util.h"

namespace base {
namespace {

template <typename String, typename Predicate>
void TrimWith(const String& input, String* output, Predicate is_space) {
  size_t first = 0;
  while (first < input.size() && is_space(input[first])) ++first;
  // Past this point a non-space character exists, so size() - 1 cannot wrap and the backward scan
  // needs no bounds check.
  if (first == input.size()) {
    output->clear();
    return;
  }
  size_t last = input.size() - 1;
  while (is_space(input[last])) --last;
  // substr first: input and output may be the same string.
  *output = input.substr(first, last - first + 1);
}

}  // namespace

bool IsWideSpace(wchar_t c) {
  const unsigned long u = static_cast<unsigned long>(c);
  if ((u >= 0x0009 && u <= 0x000D) || u == 0x0020) return true;
  if (u < 0x0085) return false;
  switch (u) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x180E:
    case 0x200C:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return u >= 0x2000 && u <= 0x200A;
  }
}

bool IsAsciiSpace(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

void TrimWideSpace(const std::wstring& input, std::wstring* output) {
  TrimWith(input, output, IsWideSpace);
}

void TrimAsciiSpace(const std::string& input, std::string* output) {
  TrimWith(input, output, IsAsciiSpace);
}

void SplitByChar(const std::string& text, char separator, std::vector<std::string>* pieces) {
  size_t start = 0;
  // Runs one step past the last character so that the end of the text closes the final piece as a
  // separator would: "a," split at commas gives "a" and an empty piece.
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool at_end = i == text.size();
    if (!at_end && text[i] != separator) continue;
    std::string piece;
    TrimAsciiSpace(text.substr(start, i - start), &piece);
    // A text that is empty or all whitespace is no piece rather than one empty one.
    if (!(at_end && pieces->empty() && piece.empty())) pieces->push_back(piece);
    start = i + 1;
  }
}

std::wstring LowerAsciiLetters(const std::wstring& text) {
  std::wstring lower(text);
  for (wchar_t& c : lower) {
    // The two ASCII cases lie 32 apart: 'A' is 65 and 'a' is 97.
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  }
  return lower;
}

}  // namespace base
