// Whitespace trimming, splitting and ASCII lower-casing.
#pragma once

#include <string>
#include <vector>

namespace base {

// Removes leading and trailing wide whitespace (the ASCII controls \t to \r,
// space and the Unicode spaces; U+200C but not U+200B). output may be &input.
void TrimWideSpace(const std::wstring& input, std::wstring* output);
// Removes leading and trailing "\t\n\v\f\r ". output may be &input.
void TrimAsciiSpace(const std::string& input, std::string* output);

// Appends the pieces of text between separators, each trimmed with
// TrimAsciiSpace. Empty pieces between separators stay; an empty or
// all-whitespace text gives no piece at all.
void SplitByChar(const std::string& text, char separator, std::vector<std::string>* pieces);

// A copy with only "A" to "Z" lower-cased.
std::wstring LowerAsciiLetters(const std::wstring& text);

bool IsWideSpace(wchar_t c);
bool IsAsciiSpace(char c);

}  // namespace base
