// ZIP64: the end record's locator and record, the extended-information
// blocks of central and local headers, 8-byte data descriptors, and the
// same distrust of 64-bit values as of 32-bit ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/zip_reader.h"
#include "platform/file.h"
#include "tests/support/scratch_dir.h"
#include "zip_builder.h"

namespace {

using package::ZipArchiveReader;
using package::ZipEntryInfo;
using package::ZipResult;
using testzip::Archive;
using testzip::Entry;

using testzip::MakeEntry;
using testzip::Text;

// The sizes matter to the callers: the sparse-file test adds 5000 and 70000 into the total it
// expects. Both entries are well formed, so a failure comes from what a test changes afterwards.
Archive TwoEntries() {
  Archive a;
  a.entries = {MakeEntry("first.txt", Text(5000, "a ")),
               MakeEntry("dir/second.bin", Text(70000, "b "))};
  return a;
}

class Zip64Test : public ::testing::Test {
 protected:
  // Writes each piece at its own offset instead of one joined string, so a gap of several GiB
  // between pieces needs neither memory nor writes. The counter gives each call a fresh name, so
  // cases looping in one test don't overwrite each other's archive. The checks are EXPECT because
  // ASSERT can't be used in a function that returns a value.
  std::wstring Save(const Archive& a) {
    const std::wstring path = dir_.Join(L"a" + std::to_wstring(saved_++) + L".zip");
    platform::File f = platform::File::Open(path, platform::File::Access::CreateAlways);
    EXPECT_TRUE(f.IsOpen());
    for (const testzip::Piece& p : a.BuildPieces())
      EXPECT_TRUE(f.WriteAt(p.offset, p.bytes.data(), p.bytes.size()));
    return path;
  }
  // Every entry's content as extracted, or a failure.
  void ExpectEntries(ZipArchiveReader* r, const Archive& a) {
    ZipEntryInfo info;
    // Index -1 asks about the archive as a whole: the entry count comes back in info.index.
    ASSERT_EQ(r->GetEntryInfo(-1, &info), ZipResult::Ok);
    ASSERT_EQ(info.index, static_cast<int32_t>(a.entries.size()));
    for (size_t i = 0; i < a.entries.size(); ++i) {
      ASSERT_EQ(r->GetEntryInfo(static_cast<int32_t>(i), &info), ZipResult::Ok) << i;
      EXPECT_EQ(info.uncompressed_size, a.entries[i].content.size());
      // Each round extracts over the same path, so the content read back must have replaced the
      // previous entry's.
      const std::wstring out = dir_.Join(L"out");
      ASSERT_EQ(r->ExtractEntry(static_cast<int32_t>(i), out.c_str()), ZipResult::Ok) << i;
      std::string content;
      ASSERT_TRUE(testutil::ReadFile(out, &content));
      EXPECT_EQ(content, a.entries[i].content) << i;
    }
  }

  testutil::ScratchDir dir_;
  int saved_ = 0;
};

TEST_F(Zip64Test, RecordsAndBlocksAsWritersWriteThem) {
  struct Case {
    const char* what;
    void (*shape)(Archive*);
  } cases[] = {
      {"end record and locator", [](Archive* a) { a->zip64_end = true; }},
      {"end record keeping its own values", [](Archive* a) {
         a->zip64_end = true;
         a->end_keeps_values = true;
       }},
      {"block in the central header only", [](Archive* a) {
         for (Entry& e : a->entries) e.zip64_central = true;
       }},
      {"blocks in both headers", [](Archive* a) {
         a->zip64_end = true;
         for (Entry& e : a->entries) e.zip64_central = e.zip64_local = true;
       }},
      {"8-byte data descriptors", [](Archive* a) {
         a->zip64_end = true;
         for (Entry& e : a->entries)
           e.zip64_central = e.zip64_local = e.data_descriptor = e.descriptor64 = true;
       }},
      {"behind a stub", [](Archive* a) {
         a->zip64_end = true;
         a->stub = std::string(3000, 'M');
         for (Entry& e : a->entries) e.zip64_central = true;
       }},
  };
  // Each case reshapes a fresh copy, so no setting carries over into the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive a = TwoEntries();
    c.shape(&a);
    ZipArchiveReader r;
    ASSERT_EQ(r.Open(Save(a).c_str()), ZipResult::Ok);
    // Only the stub case expects a nonzero prefix, 3000 bytes; there the stored offsets have to be
    // found behind it.
    EXPECT_EQ(r.prefix_length(), a.stub.size());
    ExpectEntries(&r, a);
  }
}

// Each shape runs after zip64_end is set, so its false value lands in an archive that otherwise
// has a ZIP64 record. The refusal has to come from Open itself, before any entry is asked for.
TEST_F(Zip64Test, LyingRecordsDoNotOpen) {
  struct Case {
    const char* what;
    void (*shape)(Archive*);
  } cases[] = {
      {"more entries than the directory holds", [](Archive* a) { a->zip64_entries = 1000; }},
      {"more entries than an index reaches",
       [](Archive* a) { a->zip64_entries = int64_t{1} << 40; }},
      {"directory offset", [](Archive* a) { a->zip64_directory_offset = 1; }},
      {"directory offset past 4 GiB",
       [](Archive* a) { a->zip64_directory_offset = int64_t{5} << 30; }},
      {"directory size", [](Archive* a) { a->zip64_directory_size = 46; }},
      {"directory size wrapping the offset",
       [](Archive* a) { a->zip64_directory_size = INT64_MAX; }},
      {"locator's offset", [](Archive* a) { a->zip64_locator_offset = 12; }},
      {"record against the end record", [](Archive* a) {
         // The end record still says two entries while the ZIP64 record says one.
         a->end_keeps_values = true;
         a->zip64_entries = 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive a = TwoEntries();
    a.zip64_end = true;
    c.shape(&a);
    ZipArchiveReader r;
    EXPECT_EQ(r.Open(Save(a).c_str()), ZipResult::BadArchive);
  }
}

TEST_F(Zip64Test, LyingBlocksMakeTheEntryCorrupt) {
  struct Case {
    const char* what;
    void (*damage)(Entry*);
  } cases[] = {
      {"central size past the next entry", [](Entry* e) {
         e->zip64_central = true;
         // 8 GiB, far more than the whole file holds.
         e->central_compressed = int64_t{1} << 33;
       }},
      {"marked central size without a block", [](Entry* e) {
         // All ones in the 32-bit field means that the real size is in the ZIP64 block, and this
         // entry has none.
         e->central_uncompressed = 0xFFFFFFFF;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive a = TwoEntries();
    a.zip64_end = true;
    c.damage(&a.entries[0]);
    ZipArchiveReader r;
    // Damage to a single entry doesn't stop the archive from opening; it shows when that entry is
    // looked up.
    ASSERT_EQ(r.Open(Save(a).c_str()), ZipResult::Ok);
    ZipEntryInfo info;
    EXPECT_EQ(r.GetEntryInfo(0, &info), ZipResult::Corrupt);
  }
}

// The count no longer fits the end record's 16-bit field: 70000 cut to 16 bits would be 4464. Each
// entry's name and content spell its index, so a lookup that lands on the wrong entry shows.
TEST_F(Zip64Test, MoreThan65535Entries) {
  Archive a;
  a.zip64_end = true;
  for (int i = 0; i < 70000; ++i) {
    Entry e = MakeEntry("f/" + std::to_string(i), std::to_string(i));
    e.method = 0;
    a.entries.push_back(e);
  }
  ZipArchiveReader r;
  ASSERT_EQ(r.Open(Save(a).c_str()), ZipResult::Ok);
  ZipEntryInfo info;
  ASSERT_EQ(r.GetEntryInfo(-1, &info), ZipResult::Ok);
  EXPECT_EQ(info.index, 70000);
  // The first and last entries, and the two on either side of the 16-bit limit.
  for (int32_t index : {0, 65535, 65536, 69999}) {
    ASSERT_EQ(r.GetEntryInfo(index, &info), ZipResult::Ok) << index;
    EXPECT_EQ(std::wstring(info.name), L"f/" + std::to_wstring(index));
  }
  const std::wstring out = dir_.Join(L"last");
  ASSERT_EQ(r.ExtractEntry(69999, out.c_str()), ZipResult::Ok);
  std::string content;
  ASSERT_TRUE(testutil::ReadFile(out, &content));
  EXPECT_EQ(content, "69999");
}

TEST_F(Zip64Test, OffsetsPast4GiBInASparseFile) {
  // The second entry's local header starts 5 GiB in; the bytes before it
  // are a hole that no entry owns, so the file takes a few KiB on disk.
  Archive a = TwoEntries();
  a.zip64_end = true;
  // Cut to 32 bits, this offset would be 1 GiB, which lies inside the hole, so a truncated offset
  // finds no header there.
  a.entries[1].gap = uint64_t{5} << 30;
  a.entries.push_back(MakeEntry("third.txt", "after the hole"));
  ZipArchiveReader r;
  ASSERT_EQ(r.Open(Save(a).c_str()), ZipResult::Ok);
  // The sum of the entries' uncompressed sizes, 75014; the hole adds nothing to it.
  EXPECT_EQ(r.declared_size(), 5000u + 70000u + 14u);
  ExpectEntries(&r, a);
}

}  // namespace
