#include <gtest/gtest.h>

#include <string>

#include "package/zip_reader.h"
#include "platform/codepage.h"
#include "platform/filetime.h"
#include "platform/fs.h"
#include "tests/support/scratch_dir.h"
#include "zip_builder.h"

namespace {

using package::ZipArchiveReader;
using package::ZipEntryInfo;
using package::ZipResult;
using testzip::Archive;
using testzip::Entry;

constexpr uint64_t kSecond = 10000000ULL;

uint64_t UnixFiletime(int64_t seconds) {
  return platform::kFiletimeUnixEpoch + static_cast<uint64_t>(seconds) * kSecond;
}

using testzip::MakeEntry;
using testzip::Text;

class ZipReaderTest : public ::testing::Test {
 protected:
  // The counter gives each archive its own file, so saving a second one does not write over a file
  // that a reader may still hold open.
  std::wstring Save(const std::string& bytes) {
    std::wstring path = dir_.Join(L"a" + std::to_wstring(saved_++) + L".zip");
    EXPECT_TRUE(testutil::WriteFile(path, bytes));
    return path;
  }
  ZipResult OpenBytes(ZipArchiveReader* r, const std::string& bytes) { return r->Open(Save(bytes).c_str()); }
  // Extracts entry |index| and returns the result; |content| gets the file.
  ZipResult Extract(ZipArchiveReader* r, int index, std::string* content) {
    std::wstring out = dir_.Join(L"out" + std::to_wstring(extracted_++));
    ZipResult result = r->ExtractEntry(index, out.c_str());
    content->clear();
    // A missing file and an empty one both leave content empty; tests that care look at
    // last_output_ with PathExists.
    if (platform::PathExists(out)) testutil::ReadFile(out, content);
    last_output_ = out;
    return result;
  }

  testutil::ScratchDir dir_;
  std::wstring last_output_;
  int saved_ = 0, extracted_ = 0;
};

TEST_F(ZipReaderTest, CountQueryAndEntries) {
  Archive a;
  a.entries = {MakeEntry("one.txt", "first"), MakeEntry("dir/two.bin", Text(100000)),
               MakeEntry("three", "stored bytes", 0)};
  ZipArchiveReader r;
  ASSERT_EQ(OpenBytes(&r, a.Build()), ZipResult::Ok);
  ZipEntryInfo info;
  // Filled with a nonzero pattern so that the zeros expected below must have been written by the
  // call.
  memset(&info, 0x5A, sizeof(info));
  // Index -1 asks about the archive as a whole: index then carries the entry count and the other
  // fields checked here are empty or zero.
  ASSERT_EQ(r.GetEntryInfo(-1, &info), ZipResult::Ok);
  EXPECT_EQ(info.index, 3);
  EXPECT_EQ(info.name[0], L'\0');
  EXPECT_EQ(info.attributes, 0u);
  EXPECT_EQ(info.write_time, 0u);
  EXPECT_EQ(info.uncompressed_size, 0);

  ASSERT_EQ(r.GetEntryInfo(1, &info), ZipResult::Ok);
  EXPECT_EQ(info.index, 1);
  EXPECT_EQ(std::wstring(info.name), L"dir/two.bin");
  EXPECT_EQ(info.uncompressed_size, 100000);
  EXPECT_LT(info.compressed_size, 100000);
  EXPECT_EQ(info.attributes, package::kAttributeNormal);

  for (int i : {2, 0, 1, 2, 0}) {  // forwards and backwards through the directory
    std::string content;
    ASSERT_EQ(Extract(&r, i, &content), ZipResult::Ok) << i;
    EXPECT_EQ(content, a.entries[i].content) << i;
  }
  EXPECT_EQ(r.GetEntryInfo(-2, &info), ZipResult::BadArgument);
  EXPECT_EQ(r.GetEntryInfo(3, &info), ZipResult::BadArgument);
  // -1 has a meaning only for GetEntryInfo; extraction refuses it like an index past the end, and
  // creates no file.
  EXPECT_EQ(r.ExtractEntry(3, dir_.Join(L"x").c_str()), ZipResult::BadArgument);
  EXPECT_EQ(r.ExtractEntry(-1, dir_.Join(L"x").c_str()), ZipResult::BadArgument);
  EXPECT_FALSE(platform::PathExists(dir_.Join(L"x")));
}

TEST_F(ZipReaderTest, LeadingStubIsFoundAsPrefix) {
  Archive a;
  a.entries = {MakeEntry("x.txt", Text(5000)), MakeEntry("y.txt", "y", 0)};
  Archive stubbed = a;
  // 2 + 4094 bytes put the archive proper at 4096. The offsets in the headers do not count them,
  // so the reader must work out the prefix and add it to the offsets it follows.
  stubbed.stub = "MZ" + std::string(4094, '\x90');
  for (const Archive* arc : {&a, &stubbed}) {
    ZipArchiveReader r;
    ASSERT_EQ(OpenBytes(&r, arc->Build()), ZipResult::Ok);
    EXPECT_EQ(r.prefix_length(), arc->stub.size());
    for (int i = 0; i < 2; ++i) {
      std::string content;
      ASSERT_EQ(Extract(&r, i, &content), ZipResult::Ok);
      EXPECT_EQ(content, arc->entries[i].content);
    }
  }
}

TEST_F(ZipReaderTest, ArchivesThatDoNotOpen) {
  Archive empty;
  std::string bare = empty.Build();
  ASSERT_EQ(bare.size(), 22u);

  Archive hidden;
  hidden.entries = {MakeEntry("a", "a")};
  hidden.comment = std::string(65535, 'c');  // signature now 65557 bytes from the end

  // From here on each archive copies the one before, takes its fault back and adds one of its own,
  // so the order of these blocks matters and each case fails for one reason.
  Archive counts = hidden;
  counts.comment.clear();
  counts.entries_total = 2;
  Archive disk = counts;
  disk.entries_total = -1;
  disk.disk = 1;
  Archive directory_disk = disk;
  directory_disk.disk = 0;
  directory_disk.directory_disk = 1;
  Archive beyond = directory_disk;
  beyond.directory_disk = 0;
  beyond.directory_offset_delta = 10;  // directory would end behind the end record

  struct Case {
    const char* what;
    std::string bytes;
    ZipResult expected;
  } cases[] = {
      {"22-byte empty archive", bare, ZipResult::IoError},
      {"end record hidden by a long comment", hidden.Build(), ZipResult::IoError},
      {"not a zip", std::string(5000, 'x'), ZipResult::IoError},
      {"three bytes", "PK\x05", ZipResult::IoError},
      {"signature in the last bytes", std::string(100, 'x') + "PK\x05\x06", ZipResult::IoError},
      {"entry counts differ", counts.Build(), ZipResult::BadArchive},
      {"disk number", disk.Build(), ZipResult::BadArchive},
      {"directory disk", directory_disk.Build(), ZipResult::BadArchive},
      {"directory past the end record", beyond.Build(), ZipResult::BadArchive},
  };
  for (const Case& c : cases) {
    ZipArchiveReader r;
    EXPECT_EQ(OpenBytes(&r, c.bytes), c.expected) << c.what;
    ZipEntryInfo info;
    EXPECT_EQ(r.GetEntryInfo(-1, &info), ZipResult::BadArgument) << c.what;  // holds nothing
  }
  ZipArchiveReader r;
  EXPECT_EQ(r.Open(dir_.Join(L"missing.zip").c_str()), ZipResult::CannotOpen);
  EXPECT_EQ(r.Open(dir_.path().c_str()), ZipResult::CannotOpen);
}

// 22 + 65513 comment bytes put the signature exactly 65535 from the end, which still opens, while
// the 65557 in ArchivesThatDoNotOpen does not.
TEST_F(ZipReaderTest, EndRecordWithinReachOpens) {
  Archive a;
  a.entries = {MakeEntry("a", "a")};
  // The signature stands 22 + comment bytes from the end; just inside the
  // 65535-byte span, and with a comment that holds a false signature
  // farther away.
  a.comment = std::string(65535 - 22, 'c');
  ZipArchiveReader r;
  EXPECT_EQ(OpenBytes(&r, a.Build()), ZipResult::Ok);
  a.comment = "PK\x05\x06 looks like an end record but is in the comment";
  // The signature nearest the end wins: the one inside the comment, whose
  // "fields" (comment text) contradict themselves.
  EXPECT_EQ(OpenBytes(&r, a.Build()), ZipResult::BadArchive);
}

TEST_F(ZipReaderTest, DamagedCentralHeaderMakesLaterEntriesUnreachable) {
  Archive a;
  a.entries = {MakeEntry("a", "aaa"), MakeEntry("b", "bbb"), MakeEntry("c", "ccc")};
  a.entries[1].bad_central_signature = true;
  ZipArchiveReader r;
  // Open does not report the bad header. Central headers vary in length, so entry 2 can only be
  // found by passing entry 1, whose signature is wrong.
  ASSERT_EQ(OpenBytes(&r, a.Build()), ZipResult::Ok);
  ZipEntryInfo info;
  EXPECT_EQ(r.GetEntryInfo(2, &info), ZipResult::Corrupt);
  EXPECT_EQ(r.GetEntryInfo(1, &info), ZipResult::Corrupt);
  // Asked for after two failures, which shows that a failed lookup does not spoil the reader for
  // entries in front of the damage.
  EXPECT_EQ(r.GetEntryInfo(0, &info), ZipResult::Ok);
  std::string content;
  EXPECT_EQ(Extract(&r, 2, &content), ZipResult::Corrupt);
  EXPECT_FALSE(platform::PathExists(last_output_));  // nothing created
  EXPECT_EQ(Extract(&r, 0, &content), ZipResult::Ok);
  EXPECT_EQ(content, "aaa");
}

TEST_F(ZipReaderTest, LocalHeaderMustAgreeWithCentralHeader) {
  struct Case {
    const char* what;
    void (*damage)(Entry*);
  } cases[] = {
      {"crc", [](Entry* e) { e->local_crc = 1234; }},
      {"method", [](Entry* e) { e->local_method = 0; }},
      {"name length", [](Entry* e) { e->local_name_length = 3; }},
      {"unsupported method", [](Entry* e) { e->method = 12; e->raw_data = "BZh9..."; }},
      {"central size", [](Entry* e) { e->central_uncompressed = 5; }},
      {"local compressed size", [](Entry* e) { e->local_compressed = 7; }},
      {"local uncompressed size", [](Entry* e) { e->local_uncompressed = 299; }},
      {"local name", [](Entry* e) { e->local_name = "bad.TXT"; }},
      {"local ZIP64 sizes",
       [](Entry* e) {
         e->zip64_central = e->zip64_local = true;
         e->local_uncompressed = 301;
       }},
      {"ZIP64 mark without its block", [](Entry* e) { e->local_compressed = 0xFFFFFFFF; }},
  };
  for (const Case& c : cases) {
    Archive a;
    a.entries = {MakeEntry("bad.txt", Text(300)), MakeEntry("good.txt", "good")};
    c.damage(&a.entries[0]);
    ZipArchiveReader r;
    ASSERT_EQ(OpenBytes(&r, a.Build()), ZipResult::Ok) << c.what;
    ZipEntryInfo info;
    EXPECT_EQ(r.GetEntryInfo(0, &info), ZipResult::Corrupt) << c.what;
    std::string content;
    EXPECT_EQ(Extract(&r, 0, &content), ZipResult::Corrupt) << c.what;
    EXPECT_FALSE(platform::PathExists(last_output_)) << c.what;
    EXPECT_EQ(Extract(&r, 1, &content), ZipResult::Ok) << c.what;
    EXPECT_EQ(content, "good");
  }
}

TEST_F(ZipReaderTest, DataDescriptorEntriesUseTheCentralValues) {
  Archive a;
  a.entries = {MakeEntry("dd.txt", Text(40000)), MakeEntry("dd0.txt", Text(100), 0)};
  for (Entry& e : a.entries) e.data_descriptor = true;
  ZipArchiveReader r;
  ASSERT_EQ(OpenBytes(&r, a.Build()), ZipResult::Ok);
  for (int i = 0; i < 2; ++i) {
    std::string content;
    EXPECT_EQ(Extract(&r, i, &content), ZipResult::Ok);
    EXPECT_EQ(content, a.entries[i].content);
  }
}

TEST_F(ZipReaderTest, BadDataIsReportedAndTheFileStays) {
  std::string text = Text(50000);
  std::string deflated = testzip::RawDeflate(text);
  std::string short_text = Text(1000);
  struct Case {
    const char* what;
    Entry entry;
    // 0 here means the size is not checked, since how much is written before the inflater stops is
    // left open.
    size_t kept;  // bytes left in the destination
  } cases[] = {
      {"crc mismatch", MakeEntry("c", text), text.size()},
      {"deflate data cut", MakeEntry("d", text), 0},
      {"deflate data garbage", MakeEntry("g", text), 0},
      {"stream ends before the declared size", MakeEntry("s", short_text), short_text.size()},
      {"stored data shorter than declared", MakeEntry("t", short_text, 0), short_text.size()},
  };
  // The same wrong value goes into both headers, because a local one that differed would give
  // Corrupt before a destination is created. All the text is written before the CRC can be judged.
  cases[0].entry.central_crc = 0xDEADBEEF;
  cases[0].entry.local_crc = 0xDEADBEEF;
  cases[1].entry.raw_data = deflated.substr(0, deflated.size() / 2);
  // The first three bits of 0xFF announce a final block of the reserved type 3, which is not valid
  // deflate data.
  cases[2].entry.raw_data = std::string(2000, '\xFF');
  // The central header promises 5000 bytes where the data gives 1000. The data descriptor zeroes
  // the local sizes, so that the headers do not contradict each other and extraction gets as far
  // as the data.
  cases[3].entry.central_uncompressed = 5000;
  cases[3].entry.data_descriptor = true;
  cases[4].entry.central_uncompressed = 5000;
  cases[4].entry.data_descriptor = true;
  for (const Case& c : cases) {
    Archive a;
    a.entries = {c.entry};
    ZipArchiveReader r;
    ASSERT_EQ(OpenBytes(&r, a.Build()), ZipResult::Ok) << c.what;
    std::string content;
    EXPECT_EQ(Extract(&r, 0, &content), ZipResult::WriteFailed) << c.what;
    EXPECT_TRUE(platform::PathExists(last_output_)) << c.what;
    if (c.kept > 0) {
      EXPECT_EQ(content.size(), c.kept) << c.what;
    }
  }
}

TEST_F(ZipReaderTest, ZeroLengthEntriesAndMissingDirectory) {
  Archive a;
  // Even empty content deflates to a few bytes, an empty final block, so the second entry has data
  // to inflate and the first has none.
  a.entries = {MakeEntry("empty-stored", "", 0), MakeEntry("empty-deflated", "", 8)};
  ZipArchiveReader r;
  ASSERT_EQ(OpenBytes(&r, a.Build()), ZipResult::Ok);
  for (int i = 0; i < 2; ++i) {
    std::string content = "x";
    EXPECT_EQ(Extract(&r, i, &content), ZipResult::Ok);
    EXPECT_TRUE(platform::PathExists(last_output_));
    EXPECT_EQ(content, "");
  }
  EXPECT_EQ(r.ExtractEntry(0, dir_.Join(L"no-such-dir/file").c_str()), ZipResult::CannotOpen);
}

// In these rows the low byte passes through with 0x80 added. 0x01 is added when the owner-write
// bit, 0x00800000, is clear, and 0x10 when the Unix type is a directory: 0x40000000 gives 0x80 +
// 0x10 + 0x01 = 0x91.
TEST(ZipAttributes, MappingTable) {
  struct Case {
    uint32_t external, attributes;
  } cases[] = {
      {0x00000020, 0xA1},               // archive only, high half zero: read-only
      {0x81A40000, 0x80},               // Unix rw-r--r--
      {0x81240000, 0x81},               // Unix r--r--r--
      {0x41ED0010, 0x90},               // Unix directory with MS-DOS directory bit
      {0x40000000, 0x91},               // Unix directory type, no owner write
      {0x00000010, 0x91},               // MS-DOS directory
      {0x81A40001, 0x81},               // MS-DOS read-only wins over owner write
      {0x81A40026, 0xA6},               // archive, hidden, system
  };
  for (const Case& c : cases)
    EXPECT_EQ(package::MapExternalAttributes(c.external), c.attributes) << std::hex << c.external;
}

TEST_F(ZipReaderTest, TimesFromDosFieldsAndExtendedTimestamps) {
  const int32_t mtime = 1700000000, atime = 1700000100, ctime = 1600000000;
  // 2025-03-15 12:00:00 as DOS date and time, applied as UTC.
  const uint64_t dos = UnixFiletime(1742040000);
  std::string big_block = testzip::ExtraBlock(0x7875, std::string(200, '\x01'));
  // 17 bytes: id and size take 4, flags 1, the times 4 each. Cutting 6 leaves 11, which holds
  // mtime whole and two bytes of atime, so only the write time is taken from the cut field.
  std::string all = testzip::Timestamp(7, {mtime, atime, ctime});
  std::string huge_block = testzip::ExtraBlock(0x6666, std::string(3000, '\x02'));

  // A time that the extra field does not supply whole falls back to the DOS time. Where the flags
  // go beyond the block, flags 7 promise three times but the block holds 5 bytes, so the 200-byte
  // block behind it must not be read as the access time.
  struct Case {
    const char* what;
    std::string extra;
    uint32_t dos_date_time;
    uint64_t write, access, creation;
  } cases[] = {
      {"dos only", "", 0x5A6F6000, dos, dos, dos},
      {"all three", all, 0x5A6F6000, UnixFiletime(mtime), UnixFiletime(atime), UnixFiletime(ctime)},
      {"after a block of 200 bytes", big_block + testzip::Timestamp(1, {mtime}), 0x5A6F6000,
       UnixFiletime(mtime), dos, dos},
      {"behind a block of 3000 bytes", huge_block + testzip::Timestamp(3, {mtime, atime}),
       0x5A6F6000, UnixFiletime(mtime), UnixFiletime(atime), dos},
      {"access time only", testzip::Timestamp(2, {atime}), 0x5A6F6000, dos, UnixFiletime(atime), dos},
      {"negative time is taken as 0", testzip::Timestamp(1, {-5}), 0x5A6F6000, UnixFiletime(0), dos,
       dos},
      {"times past the field are not taken", all.substr(0, all.size() - 6), 0x5A6F6000,
       UnixFiletime(mtime), dos, dos},
      {"flags beyond the block's own size", testzip::ExtraBlock(0x5455, std::string("\x07", 1) +
                                                                  all.substr(5, 4)) +
                                                big_block,
       0x5A6F6000, UnixFiletime(mtime), dos, dos},
      {"month 0 gives no time", "", 0x5A0F6000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Archive a;
    a.entries = {MakeEntry("t.txt", "time")};
    // Written to the local header alone, so GetEntryInfo has to read that header as well to report
    // these times.
    a.entries[0].local_extra = c.extra;
    a.entries[0].dos_date_time = c.dos_date_time;
    ZipArchiveReader r;
    ASSERT_EQ(OpenBytes(&r, a.Build()), ZipResult::Ok) << c.what;
    ZipEntryInfo info;
    ASSERT_EQ(r.GetEntryInfo(0, &info), ZipResult::Ok) << c.what;
    EXPECT_EQ(info.write_time, c.write) << c.what;
    EXPECT_EQ(info.access_time, c.access) << c.what;
    EXPECT_EQ(info.creation_time, c.creation) << c.what;
    std::string content;
    ASSERT_EQ(Extract(&r, 0, &content), ZipResult::Ok) << c.what;
    uint64_t written = 0;
    ASSERT_TRUE(testutil::GetWriteTime(last_output_, &written));
    if (c.write != 0) {
      EXPECT_EQ(written, c.write) << c.what;
    }
  }
}

TEST_F(ZipReaderTest, LongNamesAreCutTo259Characters) {
  Archive a;
  a.entries = {MakeEntry(std::string(300, 'n'), "x")};
  ZipArchiveReader r;
  ASSERT_EQ(OpenBytes(&r, a.Build()), ZipResult::Ok);
  ZipEntryInfo info;
  ASSERT_EQ(r.GetEntryInfo(0, &info), ZipResult::Ok);
  EXPECT_EQ(std::wstring(info.name), std::wstring(259, L'n'));
}

TEST_F(ZipReaderTest, ReadOnlyEntryBecomesReadOnlyFile) {
  Archive a;
  a.entries = {MakeEntry("ro.txt", "read only")};
  // The high half is zero, so the owner-write bit is missing and the entry maps to 0xA1, which
  // includes read-only.
  a.entries[0].external = 0x20;
  ZipArchiveReader r;
  ASSERT_EQ(OpenBytes(&r, a.Build()), ZipResult::Ok);
  std::string content;
  ASSERT_EQ(Extract(&r, 0, &content), ZipResult::Ok);
  EXPECT_EQ(content, "read only");
  bool read_only = false;
  ASSERT_TRUE(platform::IsReadOnly(last_output_, &read_only));
  EXPECT_TRUE(read_only);
  // Windows does not delete read-only files, so the flag is cleared before anything tries to
  // remove the scratch directory.
  platform::SetReadOnly(last_output_, false);
}

}  // namespace
