// Strict decimal and hexadecimal parsing into 32-bit integers, and decimal
// formatting. The parsers accept only the whole text as one number: no
// leading whitespace, nothing trailing, in range. On false the output is not
// meaningful (a saturated value on overflow, a partial value on a bad digit,
// or untouched), so callers must not read it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace base {

// Decimal with one optional sign.
bool ParseInt32(const std::string& text, int32_t* output);
// Decimal with an optional "+"; a "-" fails without touching the output.
bool ParseUInt32(const std::wstring& text, uint32_t* output);
// Hexadecimal digits of either case after an optional "+" and "0x"/"0X".
bool ParseHexUInt32(const std::string& text, uint32_t* output);

// Signed decimal, "-" for negative values, no leading zeros.
std::string FormatInt32(int32_t value);

// Two lower-case hexadecimal digits per byte, in order.
std::string LowerHex(const void* bytes, size_t size);

}  // namespace base
