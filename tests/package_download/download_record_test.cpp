// The side record of a lasting package download and the name of its file.
#include "package_download/download_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An unfinished record whose name comes from PackageDownloadName, so it has the form the parser
// takes. The file index 0x1234567890 needs more than 32 bits, so a cut to 32 bits on the way
// through the text would show as a difference.
DownloadRecord Sample() {
  DownloadRecord r;
  r.release = PackageDownloadName(L"0123456789abcdef0123456789abcdef");
  r.volume = 0x43000000;
  r.folder_index = 0x77;
  r.file_index = 0x1234567890ull;
  r.size = 52428800;
  r.complete = false;
  return r;
}

TEST(DownloadRecord, WhatIsWrittenReadsBack) {
  DownloadRecord r = Sample();
  DownloadRecord back;
  ASSERT_TRUE(ParseDownloadRecord(FormatDownloadRecord(r), &back));
  EXPECT_TRUE(back == r);
  // The second trip takes the edges: a size of zero, the largest 32-bit volume and a file index
  // with all bits set.
  r.complete = true;
  r.size = 0;
  r.volume = 0xFFFFFFFFu;
  r.file_index = ~0ull;
  r.folder_index = 0;
  ASSERT_TRUE(ParseDownloadRecord(FormatDownloadRecord(r), &back));
  EXPECT_TRUE(back == r);
}

// The record with the value of its line `name` replaced; the record itself,
// which the parser takes, when it has no such line.
std::string WithValue(const std::string& record, const std::string& name,
                      const std::string& value) {
  // The line end in front ties the match to the start of a line, so the name is not found inside a
  // value. The header has none before it and cannot match.
  const size_t line = record.find("\n" + name + " ");
  if (line == std::string::npos) return record;
  // The 2 counts the line end and the blank: for "size" the value starts 4 + 2 = 6 characters
  // after the match.
  const size_t at = line + name.size() + 2;
  // The old value's line end is kept, so nothing but the value changes. The line must have one, or
  // substr throws.
  return record.substr(0, at) + value + record.substr(record.find('\n', at));
}

TEST(DownloadRecord, AnythingButTheExactLinesIsRefused) {
  const std::string good = FormatDownloadRecord(Sample());
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no last line end", good.substr(0, good.size() - 1)},
      {"a line more", good + "extra 1\n"},
      {"a line less", good.substr(0, good.rfind("complete"))},
      {"other header", "qbupdate-download 2" + good.substr(good.find('\n'))},
      {"CR LF lines", [&] {
         std::string t;
         for (char c : good) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return t;
       }()},
      {"release not a name", WithValue(good, "release", "..\\..\\quorbin.ex")},
      {"release of a whole digest", WithValue(good, "release", "0123456789abcdef0123456789abcdef")},
      {"release in capitals", WithValue(good, "release", "ABCDEF6789abcdef")},
      {"size not a number", WithValue(good, "size", "x2428800")},
      {"size overflows", WithValue(good, "size", "99999999999999999999")},
      {"negative size", WithValue(good, "size", "-52428800")},
      {"volume above 32 bits", WithValue(good, "volume", "100000000")},
      {"complete 2", WithValue(good, "complete", "2")},
      {"too long", good + std::string(600, 'x')},
  };
  for (const Case& c : cases) {
    DownloadRecord r;
    // A name misspelt in WithValue gives back the good text, which parses and so fails its case
    // here instead of passing unnoticed.
    EXPECT_FALSE(ParseDownloadRecord(c.text, &r)) << c.what;
  }
}

// Digests of 32 and of 64 digits are both cut to their first 16.
TEST(PackageDownloadName, DigestsNameTheFileByTheirFirstDigitsInSmallLetters) {
  EXPECT_EQ(PackageDownloadName(L"ABCDEF0123456789ABCDEF0123456789"), "abcdef0123456789");
  const std::wstring sha256(64, L'E');
  EXPECT_EQ(PackageDownloadName(sha256), std::string(16, 'e'));
}

TEST(PackageDownloadName, OtherTextNeverNamesAPath) {
  // Among these are near misses of a digest: 31 digits, 65 digits, and 32 characters of which the
  // last is no hex digit.
  const std::wstring others[] = {L"..\\..\\quorbin.exe", L"0123456789abcdef0123456789abcde",
                                 std::wstring(65, L'a'), L"0123456789abcdef0123456789abcdeg",
                                 L"", L"C:\\Windows\\system32\\x.dll"};
  for (const std::wstring& digest : others) {
    const std::string name = PackageDownloadName(digest);
    EXPECT_EQ(name.size(), kPackageDownloadNameChars);
    // With hex digits alone there is no dot, colon or separator that could lead out of a folder.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Different texts, different names; the same text, the same name.
  EXPECT_NE(PackageDownloadName(L"a"), PackageDownloadName(L"b"));
  EXPECT_EQ(PackageDownloadName(L"x/y"), PackageDownloadName(L"x/y"));
}

}  // namespace
