/*
 * Runs each name of a shared table through the entry name check twice, under the default rules and
 * with the reserved folders refused as well. ReadTable splits a line into two fault texts and an
 * escaped name; FaultNamed looks the texts up and Unescape decodes the name by way of UTF-8. A
 * malformed line or an unknown fault text fails the test during reading, so a typing error in the
 * table does not go unnoticed.
 */
#include "package/entry_name.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "entry_names_table.h"
#include "package/zip_records.h"

namespace {

using package::CheckEntryName;
using package::EntryNameFault;
using package::EntryNameRules;

// The table is tests/package/entry_names.txt, which the tests of
// tools/publish read too: both sides refuse the same names for the same
// reasons.
struct NameCase {
  std::wstring name;
  std::string escaped;
  EntryNameFault anywhere;     // any target
  EntryNameFault application;  // the application directory
};

// Tries the values from 0 to NoFileName, so it relies on the enum having no gaps and on NoFileName
// being last. A fault added after it would be reported as unknown.
EntryNameFault FaultNamed(const std::string& text) {
  for (int f = 0; f <= static_cast<int>(EntryNameFault::NoFileName); ++f)
    if (text == package::EntryNameFaultText(static_cast<EntryNameFault>(f)))
      return static_cast<EntryNameFault>(f);
  ADD_FAILURE() << "no fault is called \"" << text << "\"";
  return EntryNameFault::None;
}

// U+20AC, for instance, takes the third branch and becomes E2 82 AC. Surrogates are not singled
// out here; DecodeUtf8 has to judge them.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The table's escapes, as Python's "unicode_escape" reads them.
std::wstring Unescape(const std::string& text) {
  std::string utf8;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      utf8 += text[i];
      continue;
    }
    const char kind = text[++i];
    const size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits > 0) {
      // The digits give a code point and not a raw byte: \xe9 is appended as the two bytes C3 A9.
      AppendUtf8(static_cast<uint32_t>(std::stoul(text.substr(i + 1, digits), nullptr, 16)), &utf8);
      i += digits;
    } else {
      // Any other character stands for itself, which is how a doubled backslash becomes one.
      utf8 += kind == 't' ? '\t' : kind == 'n' ? '\n' : kind;
    }
  }
  std::wstring wide;
  EXPECT_TRUE(package::DecodeUtf8(utf8, &wide)) << text;
  return wide;
}

std::vector<NameCase> ReadTable() {
  std::vector<NameCase> cases;
  std::istringstream lines(kEntryNamesTable);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Without a first tab, npos + 1 wraps to 0 and the second search starts over from the front.
    // It finds nothing either, and the check below reports the line.
    const size_t first = line.find('\t'), second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      ADD_FAILURE() << "bad table line: " << line;
      continue;
    }
    const std::string escaped = line.substr(second + 1);
    cases.push_back({Unescape(escaped), escaped, FaultNamed(line.substr(0, first)),
                     FaultNamed(line.substr(first + 1, second - first - 1))});
  }
  return cases;
}

TEST(CheckEntryName, TableOfNames) {
  EntryNameRules anywhere;
  EntryNameRules application;
  application.refuse_reserved_folders = true;
  const std::vector<NameCase> cases = ReadTable();
  // An empty or cut table would otherwise pass, as the loop would have little or nothing to check.
  ASSERT_GT(cases.size(), 50u);
  for (const NameCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "name \"" << c.escaped << "\"");
    EXPECT_EQ(CheckEntryName(c.name.c_str(), anywhere), c.anywhere);
    EXPECT_EQ(CheckEntryName(c.name.c_str(), application), c.application);
  }
}

TEST(CheckEntryName, MissingNameAndFaultTexts) {
  EXPECT_EQ(CheckEntryName(nullptr, EntryNameRules()), EntryNameFault::Empty);
  EXPECT_STREQ(package::EntryNameFaultText(EntryNameFault::DeviceName), "device name");
  EXPECT_STREQ(package::EntryNameFaultText(EntryNameFault::ReservedFolder), "reserved folder");
}

}  // namespace
