// The package read through one handle: the digest and every entry come from
// the same open file, which nobody else may change, delete or rename while
// it stays open.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "package/file_md5.h"
#include "package/zip_reader.h"
#include "platform/file.h"
#include "tests/support/scratch_dir.h"
#include "zip_builder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using package::ZipArchiveReader;
using package::ZipResult;
using platform::File;

std::string TwoEntryArchive() {
  testzip::Archive a;
  testzip::Entry e;
  e.name = "bin/tool.dll";
  e.content = std::string(40000, 'x') + "end";
  a.entries.push_back(e);
  e.name = "readme.txt";
  e.content = "new readme\n";
  e.method = 0;
  a.entries.push_back(e);
  return a.Build();
}

TEST(LockedPackage, DigestAndEntriesComeThroughTheOneHandle) {
  testutil::ScratchDir dir;
  const std::wstring path = dir.Join(L"package.zip");
  ASSERT_TRUE(testutil::WriteFile(path, TwoEntryArchive()));
  wchar_t by_path[package::kMd5TextBufferLength];
  ASSERT_TRUE(package::ComputeFileMd5(path.c_str(), by_path));

  File held = File::Open(path, File::Access::ReadLocked);
  ASSERT_TRUE(held.IsOpen());
  wchar_t by_handle[package::kMd5TextBufferLength];
  ASSERT_TRUE(package::ComputeFileMd5(held, by_handle));
  EXPECT_EQ(std::wstring(by_handle), std::wstring(by_path));

  ZipArchiveReader reader;
  ASSERT_EQ(reader.Open(held), ZipResult::Ok);
  const std::wstring out = dir.Join(L"tool.dll");
  ASSERT_EQ(reader.ExtractEntry(0, out.c_str()), ZipResult::Ok);
  std::string content;
  ASSERT_TRUE(testutil::ReadFile(out, &content));
  EXPECT_EQ(content, std::string(40000, 'x') + "end");
  reader.Close();

  // Closing the reader leaves the caller's handle open and readable, and the
  // digest starts from the first byte wherever the reader left the position.
  char first[2] = {};
  size_t got = 0;
  ASSERT_TRUE(held.ReadAt(0, first, 2, &got));
  EXPECT_EQ(std::string(first, got), "PK");
  wchar_t again[package::kMd5TextBufferLength];
  ASSERT_TRUE(package::ComputeFileMd5(held, again));
  EXPECT_EQ(std::wstring(again), std::wstring(by_path));
}

TEST(LockedPackage, DigestOverAHandleRefusesWhatThePathFormRefuses) {
  testutil::ScratchDir dir;
  const std::wstring empty = dir.Join(L"empty.zip");
  ASSERT_TRUE(testutil::WriteFile(empty, ""));
  File held = File::Open(empty, File::Access::ReadLocked);
  ASSERT_TRUE(held.IsOpen());
  wchar_t out[package::kMd5TextBufferLength] = L"untouched";
  EXPECT_FALSE(package::ComputeFileMd5(held, out));
  EXPECT_EQ(std::wstring(out), L"untouched");
  File closed;
  EXPECT_FALSE(package::ComputeFileMd5(closed, out));
  ZipArchiveReader reader;
  EXPECT_EQ(reader.Open(closed), ZipResult::CannotOpen);
}

// The digest through the held handle and readers through handles reopened
// from it, all at once: none moves another's position.
TEST(LockedPackage, ReopenedHandlesReadSideBySideWithTheDigest) {
  testutil::ScratchDir dir;
  const std::wstring path = dir.Join(L"package.zip");
  testzip::Archive archive;
  testzip::Entry entry;
  entry.name = "big.bin";
  entry.method = 0;  // stored: many reads, each at a place of its own
  for (int i = 0; entry.content.size() < (4u << 20); ++i) entry.content += std::to_string(i) + ",";
  archive.entries.push_back(entry);
  ASSERT_TRUE(testutil::WriteFile(path, archive.Build()));
  wchar_t expected[package::kMd5TextBufferLength];
  ASSERT_TRUE(package::ComputeFileMd5(path.c_str(), expected));
  File held = File::Open(path, File::Access::ReadLocked);
  ASSERT_TRUE(held.IsOpen());
  std::vector<File> reopened;
  for (int i = 0; i < 2; ++i) {
    reopened.push_back(held.ReopenForReading());
    ASSERT_TRUE(reopened.back().IsOpen());
  }
  std::vector<std::string> extracted(reopened.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < reopened.size(); ++i) {
    readers.emplace_back([&, i] {
      ZipArchiveReader reader;
      if (reader.Open(reopened[i]) != ZipResult::Ok) return;
      const std::wstring out = dir.Join(L"big" + std::to_wstring(i) + L".bin");
      for (int round = 0; round < 10; ++round) {
        if (reader.ExtractEntry(0, out.c_str()) != ZipResult::Ok) return;
      }
      testutil::ReadFile(out, &extracted[i]);
    });
  }
  std::vector<std::wstring> digests;
  for (int round = 0; round < 10; ++round) {
    wchar_t digest[package::kMd5TextBufferLength];
    ASSERT_TRUE(package::ComputeFileMd5(held, digest));
    digests.push_back(digest);
  }
  for (std::thread& reader : readers) reader.join();
  for (const std::wstring& digest : digests) EXPECT_EQ(digest, std::wstring(expected));
  for (const std::string& content : extracted) EXPECT_TRUE(content == entry.content);
#ifdef _WIN32
  // A reopened handle locks out writers like the one it came from.
  held.Close();
  EXPECT_FALSE(File::Open(path, File::Access::ReadWrite).IsOpen());
#endif
}

#ifdef _WIN32
TEST(LockedPackage, NobodyElseCanWriteDeleteOrRenameItWhileItIsHeld) {
  testutil::ScratchDir dir;
  const std::wstring path = dir.Join(L"package.zip");
  const std::wstring moved = dir.Join(L"swapped.zip");
  const std::string bytes = TwoEntryArchive();
  ASSERT_TRUE(testutil::WriteFile(path, bytes));
  {
    File held = File::Open(path, File::Access::ReadLocked);
    ASSERT_TRUE(held.IsOpen());
    EXPECT_FALSE(File::Open(path, File::Access::ReadWrite).IsOpen());
    EXPECT_FALSE(File::Open(path, File::Access::CreateAlways).IsOpen());
    EXPECT_FALSE(MoveFileExW(path.c_str(), moved.c_str(), 0));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    // Readers are still welcome.
    EXPECT_TRUE(File::Open(path, File::Access::Read).IsOpen());
    std::string content;
    ASSERT_TRUE(testutil::ReadFile(path, &content));
    EXPECT_EQ(content, bytes);
  }
  // A file opened for writing first cannot be locked afterwards: the lock
  // never covers bytes that someone can still change.
  File writer = File::Open(path, File::Access::ReadWrite);
  ASSERT_TRUE(writer.IsOpen());
  EXPECT_FALSE(File::Open(path, File::Access::ReadLocked).IsOpen());
}
#endif

// A central directory that understates or overstates an entry's size fails
// the entry, whichever way the data is stored.
TEST(DeclaredSize, AnEntryWhoseDataDiffersFromItsDeclaredSizeFails) {
  const std::string content(70000, 'q');
  struct Case {
    uint16_t method;
    int64_t declared;
    ZipResult expected;
  } cases[] = {
      {8, 70000, ZipResult::Ok},       {0, 70000, ZipResult::Ok},
      {8, 69999, ZipResult::WriteFailed}, {0, 69999, ZipResult::WriteFailed},
      {8, 1, ZipResult::WriteFailed},     {0, 1, ZipResult::WriteFailed},
      {8, 70001, ZipResult::WriteFailed}, {0, 70001, ZipResult::WriteFailed},
  };
  testutil::ScratchDir dir;
  int n = 0;
  for (const Case& c : cases) {
    testzip::Archive a;
    testzip::Entry e;
    e.name = "f.bin";
    e.method = c.method;
    e.content = content;
    e.central_uncompressed = c.declared;
    // The check value matches what a reader stopping at the declared size
    // would see, so only the length can give the lie away.
    e.central_crc = testzip::Crc(content.substr(0, static_cast<size_t>(c.declared)));
    e.local_crc = e.central_crc;
    e.data_descriptor = true;  // the local header carries no sizes to contradict
    a.entries.push_back(e);
    const std::wstring path = dir.Join(L"a" + std::to_wstring(n) + L".zip");
    const std::wstring out = dir.Join(L"out" + std::to_wstring(n++));
    ASSERT_TRUE(testutil::WriteFile(path, a.Build()));
    ZipArchiveReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), ZipResult::Ok);
    EXPECT_EQ(reader.ExtractEntry(0, out.c_str()), c.expected)
        << "method " << c.method << ", declared " << c.declared;
  }
}

}  // namespace
