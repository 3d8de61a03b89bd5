/*
 * Parses decimal and hexadecimal text into 32-bit integers, and formats integers and raw bytes as
 * text. Each public parser only names a traits type: ParseNumber deals with whitespace, sign and
 * prefix, then ParseDigits builds the value from left to right. The traits test the range before a
 * value is scaled up for its next digit, so an overflow ends the parse instead of wrapping.
 */
#include "base/strings/string_number_conversions.h"

#include <ctype.h>
#include <wctype.h>

#include <iterator>

#include "base/check.h"

namespace base {
namespace {

// The three parsers share one algorithm; a traits type gives each its
// character type, whitespace test, digit set, base and range.

struct Int32Traits {
  using Char = char;
  using Value = int32_t;
  static constexpr bool kAllowNegative = true;
  static constexpr bool kHexPrefix = false;
  // The cast matters where char is signed: a byte above 127 would reach isspace as a negative
  // value, which is undefined.
  static bool IsSpace(Char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
  static bool Digit(Char c, Value* digit) {
    if (c < '0' || c > '9') return false;
    *digit = c - '0';
    return true;
  }
  // Adds one digit; false (and the saturated value) when it would overflow.
  static bool Accumulate(Value* output, Value digit) {
    // The digit serves only the range test here; ParseDigits adds it afterwards. 214748364
    // followed by 7 passes and becomes 2147483647, followed by 8 it saturates.
    if (*output > 214748364 || (*output == 214748364 && digit > 7)) {
      *output = 2147483647;
      return false;
    }
    *output = *output * 10;
    return true;
  }
  // Negative numbers are built downwards from zero, since 2147483648 does not fit in an int32_t
  // but its negative does: -214748364 followed by 8 still passes.
  static bool AccumulateNegative(Value* output, Value digit) {
    if (*output < -214748364 || (*output == -214748364 && digit > 8)) {
      *output = -2147483647 - 1;
      return false;
    }
    *output = *output * 10;
    return true;
  }
};

struct UInt32Traits {
  using Char = wchar_t;
  using Value = uint32_t;
  static constexpr bool kAllowNegative = false;
  static constexpr bool kHexPrefix = false;
  static bool IsSpace(Char c) { return iswspace(static_cast<wint_t>(c)) != 0; }
  static bool Digit(Char c, Value* digit) {
    if (c < L'0' || c > L'9') return false;
    *digit = static_cast<Value>(c - L'0');
    return true;
  }
  static bool Accumulate(Value* output, Value digit) {
    // The largest value is 4294967295, so 429496729 may be followed by a digit up to 5.
    if (*output > 429496729u || (*output == 429496729u && digit > 5)) {
      *output = 4294967295u;
      return false;
    }
    *output = *output * 10;
    return true;
  }
  // Present so that ParseDigits compiles for this type. It is not reached, because ParseNumber
  // returns at a minus sign when kAllowNegative is false.
  static bool AccumulateNegative(Value*, Value) { return false; }
};

struct HexUInt32Traits {
  using Char = char;
  using Value = uint32_t;
  static constexpr bool kAllowNegative = false;
  static constexpr bool kHexPrefix = true;
  static bool IsSpace(Char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
  static bool Digit(Char c, Value* digit) {
    if (c >= '0' && c <= '9') {
      *digit = static_cast<Value>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      *digit = static_cast<Value>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      *digit = static_cast<Value>(c - 'A' + 10);
    } else {
      return false;
    }
    return true;
  }
  static bool Accumulate(Value* output, Value) {
    // Anything in the top four bits would be shifted out. The new digit fills the four bits freed
    // below, so its value cannot cause an overflow and is not looked at.
    if (*output > 0x0FFFFFFFu) {
      *output = 4294967295u;
      return false;
    }
    *output = *output << 4;
    return true;
  }
  static bool AccumulateNegative(Value*, Value) { return false; }
};

// Requires every character from begin to end to be a digit. The output is updated as it goes, so
// "12x" fails with 12 already stored.
template <typename Traits>
bool ParseDigits(typename std::basic_string<typename Traits::Char>::const_iterator begin,
                 typename std::basic_string<typename Traits::Char>::const_iterator end,
                 bool negative, typename Traits::Value* output) {
  using Value = typename Traits::Value;
  *output = 0;
  // Catches empty text and a lone sign.
  if (begin == end) return false;
  for (auto it = begin; it != end; ++it) {
    Value digit = 0;
    if (!Traits::Digit(*it, &digit)) return false;
    // The first digit has nothing before it to scale, so the range test starts with the second.
    if (it != begin) {
      if (negative ? !Traits::AccumulateNegative(output, digit)
                   : !Traits::Accumulate(output, digit))
        return false;
    }
    if (negative) {
      *output = *output - digit;
    } else {
      *output = *output + digit;
    }
  }
  return true;
}

template <typename Traits>
bool ParseNumber(const std::basic_string<typename Traits::Char>& text,
                 typename Traits::Value* output) {
  bool valid = true;
  auto it = text.begin();
  const auto end = text.end();
  // Leading whitespace is skipped, so the number still lands in the output,
  // but the text as a whole is not accepted.
  while (it != end && Traits::IsSpace(*it)) {
    valid = false;
    ++it;
  }
  bool negative = false;
  if (it != end && *it == '-') {
    if (!Traits::kAllowNegative) return false;
    negative = true;
    ++it;
  } else if (it != end && *it == '+') {
    ++it;
  }
  // More than two characters must remain, so a bare "0x" is not taken as a prefix; it then fails
  // because x is not a digit. The length test also keeps it[0] and it[1] within the text.
  if (Traits::kHexPrefix && end - it > 2 && it[0] == '0' && (it[1] == 'x' || it[1] == 'X'))
    it += 2;
  if (!ParseDigits<Traits>(it, end, negative, output)) return false;
  return valid;
}

}  // namespace

bool ParseInt32(const std::string& text, int32_t* output) {
  return ParseNumber<Int32Traits>(text, output);
}

bool ParseUInt32(const std::wstring& text, uint32_t* output) {
  return ParseNumber<UInt32Traits>(text, output);
}

bool ParseHexUInt32(const std::string& text, uint32_t* output) {
  return ParseNumber<HexUInt32Traits>(text, output);
}

std::string FormatInt32(int32_t value) {
  // 10 digits and a sign always fit; the checks guard the buffer anyway.
  std::string outbuf(13, '\0');
  // Digits come out lowest first, so the buffer is filled from its end and the unused front is
  // left out of the result.
  auto it = outbuf.end();
  const bool negative = value < 0;
  // The magnitude as unsigned, so that the most negative value formats too.
  uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // The test comes last so that zero still produces one digit.
  do {
    QB_CHECK(it != outbuf.begin());
    --it;
    *it = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) {
    QB_CHECK(it != outbuf.begin());
    --it;
    *it = '-';
  }
  return std::string(it, outbuf.end());
}

std::string LowerHex(const void* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  // Reading the bytes as unsigned keeps both table indexes within 0 to 15; a byte of 0xA7 gives
  // "a7".
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 15];
  }
  return out;
}

}  // namespace base
