// The update manifest's values, read from the bytes the download delivered
// (never from a file that could have been changed since), the way the
// platform's INI string read finds them.
#pragma once

#include <cstddef>
#include <string>

// Buffers, in characters, that the update run reads the three values into;
// a longer value is cut to one less.
constexpr size_t kManifestVerChars = 20;
constexpr size_t kManifestMd5Chars = 64;
constexpr size_t kManifestUrlChars = 5000;

// The text of the manifest bytes: UTF-16 (either byte order) or UTF-8 after
// their byte-order mark, otherwise the system's ANSI code page.
std::wstring DecodeManifestText(const std::string& bytes);

// The value of `key` in section [main]: the first section of that name and
// the first line in it whose key matches, both ignoring letter case; the
// text after the first '=' without the white space around it and without
// one pair of matching quotes around the whole; "" when there is none. At
// most chars - 1 characters are kept, as a buffer of `chars` would hold.
// The bare form takes the text after the '=' exactly as it stands, to the
// line's end: no white space removed, no quotes (a signature has one text).
enum class ValueForm { kAsIni, kBare };
std::wstring ReadManifestValue(const std::wstring& text, const wchar_t* key, size_t chars,
                               ValueForm form = ValueForm::kAsIni);

// |value| as bytes when every character is printable ASCII (0x20 to 0x7E),
// taken one for one: no code page conversion, which could map a look-alike
// (U+FF1A for ':') onto an ASCII character.
bool PrintableAscii(const std::wstring& value, std::string* bytes);
