/*
 * Turns dotted text into 16-bit numbers and orders the results. Both ways of building a Version go
 * through ParseDottedNumbers, and a failed parse shows only as an empty list, so IsValid has to
 * hold before Compare, which checks it on both sides. The two free functions take any count of
 * numbers; IsValid alone insists on four.
 */
#include "base/version/version.h"

#include "base/check.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"

namespace base {

bool ParseDottedNumbers(const std::string& text, std::vector<uint16_t>* numbers) {
  std::vector<std::string> pieces;
  SplitByChar(text, '.', &pieces);
  if (pieces.empty()) return false;
  for (const std::string& piece : pieces) {
    int32_t number = 0;
    if (!ParseInt32(piece, &number)) return false;
    if (number < 0 || number > 65535) return false;
    // Only the canonical spelling counts: no "+", no leading zeros, no "-0".
    if (FormatInt32(number) != piece) return false;
    numbers->push_back(static_cast<uint16_t>(number));
  }
  return true;
}

int CompareVersionNumbers(const std::vector<uint16_t>& first,
                          const std::vector<uint16_t>& second) {
  const size_t common = first.size() < second.size() ? first.size() : second.size();
  for (size_t i = 0; i < common; ++i) {
    if (first[i] > second[i]) return 1;
    if (first[i] < second[i]) return -1;
  }
  for (size_t i = common; i < first.size(); ++i) {
    if (first[i] != 0) return 1;
  }
  for (size_t i = common; i < second.size(); ++i) {
    if (second[i] != 0) return -1;
  }
  return 0;
}

Version::Version(const std::string& text) {
  std::vector<uint16_t> parsed;
  // Parsing 1.2.x appends 1 and 2 before it fails; swapping only on success keeps such leftovers
  // out of numbers_.
  if (ParseDottedNumbers(text, &parsed)) numbers_.swap(parsed);
}

std::unique_ptr<Version> Version::ParseVersion(const std::string& text) {
  std::unique_ptr<Version> version(new Version(text));
  if (!version->IsValid()) return nullptr;
  return version;
}

bool Version::IsValid() const { return !numbers_.empty() && numbers_.size() == 4; }

bool Version::IsLowerThan(const std::string& text) const {
  const Version other(text);
  if (!other.IsValid()) return false;
  return Compare(other) == -1;
}

int Version::Compare(const Version& other) const {
  QB_CHECK(IsValid());
  QB_CHECK(other.IsValid());
  return CompareVersionNumbers(numbers_, other.numbers_);
}

}  // namespace base
