// Archives that declare or write far more than they hold: overlapping and
// shared entry data, data running into the central directory, a local header
// that names another file, a declared total beyond the free space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract_sandbox.h"
#include "package/extract.h"
#include "package/zip_reader.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/scratch_dir.h"
#include "zip_builder.h"

namespace {

using package::EntryOutcome;
using package::ZipArchiveReader;
using package::ZipEntryInfo;
using package::ZipResult;
using testzip::Archive;
using testzip::Put16;
using testzip::Put32;

std::string LocalHeader(const std::string& name, uint32_t crc, uint32_t compressed,
                        uint32_t uncompressed) {
  std::string h = "PK\x03\x04";
  Put16(&h, 20);
  Put16(&h, 0);
  Put16(&h, 8);
  Put32(&h, (uint32_t{0x5A6F} << 16) | 0x6000);
  Put32(&h, crc);
  Put32(&h, compressed);
  Put32(&h, uncompressed);
  Put16(&h, static_cast<uint32_t>(name.size()));
  Put16(&h, 0);
  return h + name;
}

// The overlapping construction: every entry's deflate data starts with a
// stored block that quotes the next entry's local header and then runs on
// into that entry's data, down to one shared kernel of zeros. Each entry
// declares and inflates to everything behind it, so n entries write about
// n times the kernel from one copy of it.
struct OverlapBomb {
  std::string bytes;
  uint64_t kernel_size;
  uint64_t declared_total = 0;
};

OverlapBomb MakeOverlapBomb(int entries, size_t kernel_size) {
  // Built from the last entry, whose data is the kernel alone, to the first.
  std::vector<std::string> names(entries), headers(entries);
  std::vector<uint32_t> crcs(entries), compressed(entries), uncompressed(entries);
  std::string content(kernel_size, '\0');
  std::string data = testzip::RawDeflate(content);
  for (int i = entries - 1; i >= 0; --i) {
    names[i] = "bomb" + std::to_string(100 + i) + ".bin";
    crcs[i] = testzip::Crc(content);
    compressed[i] = static_cast<uint32_t>(data.size());
    uncompressed[i] = static_cast<uint32_t>(content.size());
    headers[i] = LocalHeader(names[i], crcs[i], compressed[i], uncompressed[i]);
    if (i == 0) break;
    // Entry i-1 starts with a stored block (not the last) that quotes
    // this header, and goes on into this entry's data.
    std::string quote(1, '\0');
    Put16(&quote, static_cast<uint32_t>(headers[i].size()));
    Put16(&quote, static_cast<uint32_t>(~headers[i].size() & 0xFFFF));
    content = headers[i] + content;
    data = quote + headers[i] + data;
  }
  const std::string chain = headers[0] + data;
  OverlapBomb bomb;
  bomb.kernel_size = kernel_size;
  std::string directory;
  uint32_t offset = 0;
  for (int i = 0; i < entries; ++i) {
    std::string c = "PK\x01\x02";
    Put16(&c, 0x031E);
    Put16(&c, 20);
    Put16(&c, 0);
    Put16(&c, 8);
    Put32(&c, (uint32_t{0x5A6F} << 16) | 0x6000);
    Put32(&c, crcs[i]);
    Put32(&c, compressed[i]);
    Put32(&c, uncompressed[i]);
    Put16(&c, static_cast<uint32_t>(names[i].size()));
    Put16(&c, 0);
    Put16(&c, 0);
    Put16(&c, 0);
    Put16(&c, 0);
    Put32(&c, 0x81A40000);
    Put32(&c, offset);
    directory += c + names[i];
    bomb.declared_total += uncompressed[i];
    offset += static_cast<uint32_t>(headers[i].size()) + 5;  // the header and its quote
  }
  std::string end = "PK\x05\x06";
  Put16(&end, 0);
  Put16(&end, 0);
  Put16(&end, static_cast<uint32_t>(entries));
  Put16(&end, static_cast<uint32_t>(entries));
  Put32(&end, static_cast<uint32_t>(directory.size()));
  Put32(&end, static_cast<uint32_t>(chain.size()));
  Put16(&end, 0);
  bomb.bytes = chain + directory + end;
  return bomb;
}

class ZipBombTest : public testzip::ExtractSandbox {
 protected:
  uint64_t BytesInTarget() {
    uint64_t total = 0;
    for (const std::string& p : testutil::ListTree(target_)) {
      std::string c;
      if (p.back() != '/' && testutil::ReadFile(Target(p), &c)) total += c.size();
    }
    return total;
  }
};

TEST_F(ZipBombTest, TheOverlapBombIsAValidArchiveThatWouldWriteItsDeclaredTotal) {
  // The fixture is what it claims: a reader that does not check extents
  // (Python's zipfile reads it too, in the Wine test) gets every entry
  // back whole from a file a small fraction of that size.
  OverlapBomb bomb = MakeOverlapBomb(12, 1 << 20);
  EXPECT_LT(bomb.bytes.size() * 100, bomb.declared_total);
  EXPECT_GT(bomb.declared_total, 12u * (1u << 20));
}

TEST_F(ZipBombTest, OverlappingEntriesAreRefusedAndOnlyTheirOwnBytesAreWritten) {
  OverlapBomb bomb = MakeOverlapBomb(12, 1 << 20);
  ASSERT_TRUE(RunBytes(bomb.bytes, package::ExtractOptions()));
  ASSERT_EQ(reports_.size(), 12u);
  for (size_t i = 0; i + 1 < reports_.size(); ++i)
    EXPECT_EQ(reports_[i].outcome, EntryOutcome::Unreadable) << i;
  // The last entry's data is the kernel alone and ends at the directory.
  EXPECT_EQ(reports_.back().outcome, EntryOutcome::Written);
  EXPECT_EQ(BytesInTarget(), bomb.kernel_size);
  EXPECT_EQ(Outside(), testzip::Tree{});
}

TEST_F(ZipBombTest, TheChecksHoldThroughAnAlreadyOpenFile) {
  OverlapBomb bomb = MakeOverlapBomb(4, 4096);
  std::wstring path = sandbox_.Join(L"bomb.zip");
  ASSERT_TRUE(testutil::WriteFile(path, bomb.bytes));
  platform::File file = platform::File::Open(path, platform::File::Access::ReadLocked);
  ASSERT_TRUE(file.IsOpen());
  ZipArchiveReader r;
  ASSERT_EQ(r.Open(file), ZipResult::Ok);
  EXPECT_EQ(r.declared_size(), bomb.declared_total);
  ZipEntryInfo info;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.GetEntryInfo(i, &info), ZipResult::Corrupt) << i;
  EXPECT_EQ(r.GetEntryInfo(3, &info), ZipResult::Ok);
  r.Close();
}

Archive TwoEntries() {
  Archive a;
  a.entries = {testzip::File("first.txt", std::string(5000, 'a')),
               testzip::File("second.txt", std::string(7000, 'b'))};
  return a;
}

struct Damage {
  const char* what;
  void (*apply)(Archive*);
  ZipResult first, second;
};

const Damage kDamage[] = {
    {"intact", [](Archive*) {}, ZipResult::Ok, ZipResult::Ok},
    {"local header names another file",
     [](Archive* a) { a->entries[0].local_name = "evil.dll!"; }, ZipResult::Corrupt,
     ZipResult::Ok},
    {"data runs into the central directory",
     [](Archive* a) {
       // With a data descriptor the local sizes are zero and only the
       // central directory tells the extent.
       a->entries[1].data_descriptor = true;
       a->entries[1].raw_data = testzip::RawDeflate(a->entries[1].content);
       a->entries[1].central_compressed = static_cast<int64_t>(a->entries[1].raw_data.size()) + 40;
     },
     ZipResult::Ok, ZipResult::Corrupt},
    {"data runs into the next local header",
     [](Archive* a) {
       a->entries[0].data_descriptor = true;
       a->entries[0].raw_data = testzip::RawDeflate(a->entries[0].content);
       a->entries[0].central_compressed = static_cast<int64_t>(a->entries[0].raw_data.size()) + 20;
     },
     ZipResult::Corrupt, ZipResult::Ok},
};

TEST_F(ZipBombTest, ExtentsAndNamesOfTableOfDamage) {
  for (const Damage& d : kDamage) {
    SCOPED_TRACE(d.what);
    Archive a = TwoEntries();
    d.apply(&a);
    std::wstring path = sandbox_.Join(L"damaged.zip");
    ASSERT_TRUE(testutil::WriteFile(path, a.Build()));
    ZipArchiveReader r;
    ASSERT_EQ(r.Open(path.c_str()), ZipResult::Ok);
    ZipEntryInfo info;
    EXPECT_EQ(r.GetEntryInfo(0, &info), d.first);
    EXPECT_EQ(r.GetEntryInfo(1, &info), d.second);
    std::wstring out = sandbox_.Join(L"out.bin");
    EXPECT_EQ(r.ExtractEntry(0, out.c_str()) == ZipResult::Ok, d.first == ZipResult::Ok);
    EXPECT_EQ(r.ExtractEntry(1, out.c_str()) == ZipResult::Ok, d.second == ZipResult::Ok);
    r.Close();
    platform::RemoveFile(out);
  }
}

TEST_F(ZipBombTest, EntriesSharingOneLocalHeaderAreAllRefused) {
  Archive a = TwoEntries();
  std::string bytes = a.Build();
  // Point the second central header at the first local header.
  size_t second = bytes.rfind("PK\x01\x02");
  ASSERT_NE(second, std::string::npos);
  for (int i = 0; i < 4; ++i) bytes[second + 42 + i] = '\0';
  ASSERT_TRUE(RunBytes(bytes, package::ExtractOptions()));
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0].outcome, EntryOutcome::Unreadable);
  EXPECT_EQ(reports_[1].outcome, EntryOutcome::Unreadable);
  EXPECT_EQ(testutil::ListTree(target_), testzip::Tree{});
}

TEST_F(ZipBombTest, ADeclaredTotalBeyondTheFreeSpaceRefusesTheArchive) {
  uint64_t free_bytes = 0;
  ASSERT_TRUE(platform::FreeDiskSpace(sandbox_.path(), &free_bytes));
  // Each entry declares almost 4 GiB behind a few bytes of data; enough of
  // them outweigh the volume.
  const uint64_t each = 0xFFFFFFF0u;
  uint64_t needed = free_bytes / each + 2;
  ASSERT_LT(needed, 60000u) << "volume too large for this archive";
  Archive a;
  for (uint64_t i = 0; i < needed; ++i) {
    testzip::Entry e = testzip::File("big" + std::to_string(i), "x");
    e.data_descriptor = true;
    e.central_uncompressed = static_cast<int64_t>(each);
    a.entries.push_back(e);
  }
  ASSERT_FALSE(Run(a));
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(testutil::ListTree(target_), testzip::Tree{});

  // The same entries, few enough to fit, are unpacked (and written short).
  a.entries.resize(1);
  a.entries[0].central_uncompressed = 1000;
  ASSERT_TRUE(Run(a));
  EXPECT_EQ(reports_.at(0).outcome, EntryOutcome::Failed);
}

}  // namespace
