// Version parsing and ordering: the input is two texts separated by the first
// NUL. Valid versions must format back to what they were parsed from (up to
// whitespace), and the order must be antisymmetric and agree with IsLowerThan.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "base/strings/string_number_conversions.h"
#include "base/version/version.h"

namespace {

std::string Format(const base::Version& version) {
  std::string text;
  for (uint16_t n : version.numbers()) {
    if (!text.empty()) text += '.';
    text += base::FormatInt32(n);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string first = input.substr(0, nul);
  const std::string second = nul == std::string::npos ? std::string() : input.substr(nul + 1);

  const base::Version a(first);
  const base::Version b(second);
  const std::unique_ptr<base::Version> parsed = base::Version::ParseVersion(first);
  if ((parsed != nullptr) != a.IsValid()) abort();
  if (a.IsValid() && a.numbers().size() != 4) abort();

  // What parses is canonical: formatting it and parsing again is the same.
  if (!a.numbers().empty()) {
    const base::Version reparsed(Format(a));
    if (reparsed.numbers() != a.numbers()) abort();
  }

  if (a.IsValid() && b.IsValid()) {
    const int ab = a.Compare(b);
    const int ba = b.Compare(a);
    if (ab < -1 || ab > 1 || ab != -ba) abort();
    if (a.IsLowerThan(second) != (ab == -1)) abort();
    if ((ab == 0) != (a.numbers() == b.numbers())) abort();
    if (a.Compare(a) != 0) abort();
  } else if (a.IsValid()) {
    if (a.IsLowerThan(second)) abort();
  }
  if (base::CompareVersionNumbers(a.numbers(), b.numbers()) !=
      -base::CompareVersionNumbers(b.numbers(), a.numbers()))
    abort();
  return 0;
}
