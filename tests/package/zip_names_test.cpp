// How the reader decodes entry names: the UTF-8 flag, the Info-ZIP Unicode
// Path block, the ANSI code page; and where the placing rule puts them.
#include <gtest/gtest.h>

#include <string>

#include "package/entry_place.h"
#include "package/zip_reader.h"
#include "tests/support/scratch_dir.h"
#include "zip_builder.h"

namespace {

using package::ZipArchiveReader;
using package::ZipEntryInfo;
using package::ZipNameStatus;
using package::ZipResult;
using testzip::Archive;
using testzip::Entry;

constexpr uint16_t kUtf8 = 0x800;

// A Unicode Path block (version 1) for |header_name| carrying |utf8|.
std::string UnicodePath(const std::string& header_name, const std::string& utf8) {
  std::string data(1, '\x01');
  testzip::Put32(&data, testzip::Crc(header_name));
  return testzip::ExtraBlock(0x7075, data + utf8);
}

struct NameCase {
  const char* what;
  std::string header_name;
  uint16_t flags;
  std::string central_extra;
  std::wstring expected;
  ZipNameStatus status;
  uint16_t made_by = 0x031E;  // Unix
};

TEST(ZipNames, FlagAndUnicodePathTable) {
  const std::string ansi_name = "caf\xE9.txt";  // "café" in code page 1252
  const std::string utf8 = "docs/Gr\xC3\xB6\xC3\x9F" "e \xC3\xA9.txt";
  const std::wstring wide = L"docs/Gr\u00F6\u00DFe \u00E9.txt";
#ifdef _WIN32
  // Wine's and a western Windows' ANSI code page is 1252.
  const std::wstring ansi_decoded = L"caf\u00E9.txt";
  const std::wstring utf8_as_ansi = L"docs/Gr\u00C3\u00B6\u00C3\u0178e \u00C3\u00A9.txt";
#else
  // UTF-8 stands in for the ANSI code page here: the byte is no UTF-8.
  const std::wstring ansi_decoded = L"caf\uFFFD.txt";
  const std::wstring utf8_as_ansi = wide;
#endif
  constexpr uint16_t kMsDos = 0x0014, kNtfs = 0x0A14, kDarwin = 0x1314;
  const NameCase cases[] = {
      {"flag, valid UTF-8", utf8, kUtf8, "", wide, ZipNameStatus::Ok},
      {"flag, CJK", "\xE6\x9B\xB4\xE6\x96\xB0.txt", kUtf8, "", L"\u66F4\u65B0.txt",
       ZipNameStatus::Ok},
      {"flag, outside the BMP", "\xF0\x9F\x98\x80.txt", kUtf8, "", L"\U0001F600.txt",
       ZipNameStatus::Ok},
      {"flag, invalid UTF-8", "bad\xC3(.txt", kUtf8, "", L"bad\uFFFD(.txt",
       ZipNameStatus::InvalidUtf8},
      {"flag, overlong slash", "a\xC0\xAF" "b", kUtf8, "", L"a\uFFFDb", ZipNameStatus::InvalidUtf8},
      {"flag, surrogate", "\xED\xA0\x80.txt", kUtf8, "", L"\uFFFD.txt", ZipNameStatus::InvalidUtf8},
      {"flag, cut sequence", "end\xE6\x9B", kUtf8, "", L"end\uFFFD", ZipNameStatus::InvalidUtf8},
      {"block, right CRC", ansi_name, 0, UnicodePath(ansi_name, "caf\xC3\xA9.txt"),
       L"caf\u00E9.txt", ZipNameStatus::Ok},
      {"block, wrong CRC", ansi_name, 0, UnicodePath("renamed.txt", "other.txt"), ansi_decoded,
       ZipNameStatus::Ok},
      {"block behind another block", ansi_name, 0,
       testzip::ExtraBlock(0x5455, std::string(5, '\0')) +
           UnicodePath(ansi_name, "\xE6\x9B\xB4.txt"),
       L"\u66F4.txt", ZipNameStatus::Ok},
      {"block, right CRC, invalid UTF-8", ansi_name, 0, UnicodePath(ansi_name, "x\xFF"), L"x\uFFFD",
       ZipNameStatus::InvalidUtf8},
      {"flag wins over a block", utf8, kUtf8, UnicodePath(utf8, "other.txt"), wide,
       ZipNameStatus::Ok},
      {"neither", ansi_name, 0, "", ansi_decoded, ZipNameStatus::Ok},
      // Info-ZIP's zip 3.0 on a UTF-8 system: neither flag nor block.
      {"neither, Unix host, UTF-8", utf8, 0, "", wide, ZipNameStatus::Ok},
      {"neither, macOS host, UTF-8", utf8, 0, "", wide, ZipNameStatus::Ok, kDarwin},
      {"neither, MS-DOS host, UTF-8 bytes", utf8, 0, "", utf8_as_ansi, ZipNameStatus::Ok, kMsDos},
      {"neither, NTFS host, UTF-8 bytes", utf8, 0, "", utf8_as_ansi, ZipNameStatus::Ok, kNtfs},
      {"neither, ASCII", "plain/name.txt", 0, "", L"plain/name.txt", ZipNameStatus::Ok},
  };
  testutil::ScratchDir dir;
  int n = 0;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    Archive a;
    Entry e;
    e.name = c.header_name;
    e.content = "content";
    e.flags = c.flags;
    e.central_extra = c.central_extra;
    e.made_by = c.made_by;
    a.entries = {e};
    const std::wstring path = dir.Join(L"n" + std::to_wstring(n++) + L".zip");
    ASSERT_TRUE(testutil::WriteFile(path, a.Build()));
    ZipArchiveReader r;
    ASSERT_EQ(r.Open(path.c_str()), ZipResult::Ok);
    ZipEntryInfo info;
    ASSERT_EQ(r.GetEntryInfo(0, &info), ZipResult::Ok);
    EXPECT_EQ(std::wstring(info.name), c.expected);
    EXPECT_EQ(info.name_status, c.status);
    wchar_t name[package::kZipNameLength];
    ASSERT_EQ(r.GetEntryName(0, name), ZipResult::Ok);
    EXPECT_EQ(std::wstring(name), c.expected);
  }
}

TEST(ZipNames, LongUtf8NamesAreCutAndSaySo) {
  // 200 three-byte characters: 600 bytes, 200 characters, which fit; 300
  // do not.
  std::string fits, too_long;
  for (int i = 0; i < 200; ++i) fits += "\xE6\x9B\xB4";
  for (int i = 0; i < 300; ++i) too_long += "\xE6\x9B\xB4";
  testutil::ScratchDir dir;
  Archive a;
  for (const std::string& name : {fits, too_long}) {
    Entry e;
    e.name = name;
    e.flags = kUtf8;
    e.content = "x";
    a.entries.push_back(e);
  }
  const std::wstring path = dir.Join(L"long.zip");
  ASSERT_TRUE(testutil::WriteFile(path, a.Build()));
  ZipArchiveReader r;
  ASSERT_EQ(r.Open(path.c_str()), ZipResult::Ok);
  ZipEntryInfo info;
  ASSERT_EQ(r.GetEntryInfo(0, &info), ZipResult::Ok);
  EXPECT_EQ(std::wstring(info.name), std::wstring(200, L'\u66F4'));
  EXPECT_EQ(info.name_status, ZipNameStatus::Ok);
  ASSERT_EQ(r.GetEntryInfo(1, &info), ZipResult::Ok);
  EXPECT_EQ(std::wstring(info.name), std::wstring(259, L'\u66F4'));
  EXPECT_EQ(info.name_status, ZipNameStatus::Cut);
}

struct PlaceCase {
  const wchar_t* name;
  uint32_t attributes;
  ZipNameStatus status;
  package::EntryNameFault fault;
  const wchar_t* path;  // '\\'-joined
  bool directory;
};

TEST(PlaceEntry, Table) {
  using F = package::EntryNameFault;
  const uint32_t kFile = package::kAttributeNormal;
  const uint32_t kDir = package::kAttributeNormal | package::kAttributeDirectory;
  const PlaceCase cases[] = {
      {L"a/b.txt", kFile, ZipNameStatus::Ok, F::None, L"a\\b.txt", false},
      {L"./a/./b.txt", kFile, ZipNameStatus::Ok, F::None, L"a\\b.txt", false},  // bsdtar
      {L"a\\\\b\\c.txt", kFile, ZipNameStatus::Ok, F::None, L"a\\b\\c.txt", false},
      {L"dir/", kFile, ZipNameStatus::Ok, F::None, L"dir", true},  // zipfile's directories
      {L"dir\\", kFile, ZipNameStatus::Ok, F::None, L"dir", true},
      {L"dir", kDir, ZipNameStatus::Ok, F::None, L"dir", true},
      {L"./", kFile, ZipNameStatus::Ok, F::None, L"", true},  // the target itself
      {L".", kFile, ZipNameStatus::Ok, F::NoFileName, L"", false},
      {L"\u66F4\u65B0/\U0001F600.txt", kFile, ZipNameStatus::Ok, F::None,
       L"\u66F4\u65B0\\\U0001F600.txt", false},
      {L"ok.txt", kFile, ZipNameStatus::InvalidUtf8, F::InvalidUtf8, L"", false},
      {L"ok.txt", kFile, ZipNameStatus::Cut, F::NameTooLong, L"", false},
      {L"a\tb", kFile, ZipNameStatus::Ok, F::ForbiddenCharacter, L"", false},
      {L"../x", kFile, ZipNameStatus::Ok, F::ParentReference, L"", false},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "name \"" << c.name << "\"");
    ZipEntryInfo info = {};
    wcscpy(info.name, c.name);
    info.attributes = c.attributes;
    info.name_status = c.status;
    package::EntryPlace place;
    EXPECT_EQ(package::PlaceEntry(info, package::EntryNameRules(), &place), c.fault);
    if (c.fault != F::None) continue;
    EXPECT_EQ(package::JoinPlace(place, L'\\'), c.path);
    EXPECT_EQ(place.directory, c.directory);
  }
}

}  // namespace
