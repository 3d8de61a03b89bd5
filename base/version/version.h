// Dotted version numbers of exactly four 16-bit parts, such as 2.0.1.37,
// parsed strictly from narrow text and ordered part by part.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace base {

class Version {
 public:
  // Never fails: text that does not parse gives a version with no numbers.
  explicit Version(const std::string& text);

  // A valid version owned by the caller, or null.
  static std::unique_ptr<Version> ParseVersion(const std::string& text);

  // Exactly four numbers.
  bool IsValid() const;
  // True when text is a valid version greater than this one.
  bool IsLowerThan(const std::string& text) const;
  // -1, 0 or 1; both versions must be valid.
  int Compare(const Version& other) const;

  const std::vector<uint16_t>& numbers() const { return numbers_; }

 private:
  std::vector<uint16_t> numbers_;
};

// Appends the "."-separated numbers of text (each 0 to 65535, no sign, no
// leading zeros, whitespace around each allowed); false on the first bad piece.
bool ParseDottedNumbers(const std::string& text, std::vector<uint16_t>* numbers);

// -1, 0 or 1; missing trailing numbers count as 0.
int CompareVersionNumbers(const std::vector<uint16_t>& first,
                          const std::vector<uint16_t>& second);

}  // namespace base
