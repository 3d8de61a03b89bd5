#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "base/written_prefix.h"
#include "package/file_md5.h"
#include "package/md5.h"
#include "platform/codepage.h"
#include "tests/support/scratch_dir.h"

namespace {

std::string Md5Of(const std::string& data, size_t piece) {
  package::MD5Context c;
  package::MD5Init(&c);
  // The last piece is cut to what remains: 10 bytes in pieces of 4 go in as 4, 4 and 2. Empty data
  // makes no Update call at all, and a piece of 0 would never advance.
  for (size_t at = 0; at < data.size(); at += piece)
    package::MD5Update(&c, data.data() + at, std::min(piece, data.size() - at));
  unsigned char digest[package::kMD5Length];
  package::MD5Final(digest, &c);
  return package::MD5DigestToBase16(digest);
}

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5Of(c.input, 1000), c.digest) << c.input;
}

TEST(Md5, DigestDoesNotDependOnHowTheInputIsCut) {
  std::string data;
  // i * 7 alone repeats every 256 bytes, which is four whole blocks; adding i >> 3 stretches the
  // period to 2048, so mixed-up blocks are more likely to change the digest.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7 + (i >> 3));
  std::string whole = Md5Of(data, data.size());
  // Pieces below 64 bytes must be gathered across calls, 64 fits a block exactly, and 4096 passes
  // many blocks in one call and leaves 904 bytes for the next.
  for (size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 4096}) EXPECT_EQ(Md5Of(data, piece), whole) << piece;
}

TEST(Md5, PaddingBoundaries) {
  // Lengths around the 56-byte padding limit and the block size, checked
  // against values from md5sum.
  struct Case {
    size_t length;
    const char* digest;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},
  };
  // Padding needs one byte plus an 8-byte length: 55 + 1 + 8 fills one 64-byte block, while 56
  // bytes already need a second.
  for (const Case& c : cases) EXPECT_EQ(Md5Of(std::string(c.length, 'a'), 7), c.digest) << c.length;
}

TEST(ComputeFileMd5, AbcFileGivesTheRfcValueWithTerminator) {
  testutil::ScratchDir dir;
  std::wstring path = dir.Join(L"abc.bin");
  ASSERT_TRUE(testutil::WriteFile(path, "abc"));
  wchar_t out[40];
  for (wchar_t& c : out) c = L'#';
  ASSERT_TRUE(package::ComputeFileMd5(path.c_str(), out));
  EXPECT_EQ(std::wstring(out), L"900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(out[32], L'\0');
  EXPECT_EQ(out[33], L'#');  // nothing written behind the terminator
}

TEST(ComputeFileMd5, NoDigestForEmptyMissingOrDirectory) {
  testutil::ScratchDir dir;
  std::wstring empty = dir.Join(L"empty.bin");
  ASSERT_TRUE(testutil::WriteFile(empty, ""));
  for (const std::wstring& path : {empty, dir.Join(L"missing.bin"), dir.path()}) {
    wchar_t out[33];
    for (wchar_t& c : out) c = L'#';
    EXPECT_FALSE(package::ComputeFileMd5(path.c_str(), out)) << platform::WideToUtf8(path);
    // Not even a terminator is written on failure, so the buffer is compared by character and not
    // as a string.
    for (wchar_t c : out) EXPECT_EQ(c, L'#');  // left as it was
  }
}

TEST(ReadWholeFile, HandsOutTheWholeContent) {
  testutil::ScratchDir dir;
  std::wstring path = dir.Join(L"data.bin");
  std::string content(70000, '\0');
  // 251 divides no power of two, so data taken from an offset wrong by a buffer size such as 4096
  // would not match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  ASSERT_TRUE(testutil::WriteFile(path, content));
  unsigned char* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(package::ReadWholeFile(path.c_str(), &data, &size));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), content);
  // The buffer belongs to the caller and is released with free, not delete[].
  free(data);
}

}  // namespace

namespace {

TEST(ComputeFileMd5, LargeFileReadInPiecesGivesTheSameDigest) {
  testutil::ScratchDir dir;
  std::wstring path = dir.Join(L"large.bin");
  std::string content((9u << 20) + 3, '\0');
  uint32_t x = 1;
  for (char& c : content) {
    // The product wraps modulo 2^32 by design. The top byte is used because the low bits of such a
    // generator repeat after short periods.
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  ASSERT_TRUE(testutil::WriteFile(path, content));
  wchar_t out[33];
  ASSERT_TRUE(package::ComputeFileMd5(path.c_str(), out));
  std::string expected = Md5Of(content, content.size());
  EXPECT_EQ(platform::WideToUtf8(out), expected);
}

}  // namespace

namespace {

std::string Noise(size_t length, uint32_t seed) {
  std::string content(length, '\0');
  for (char& c : content) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 24);
  }
  return content;
}

std::string DigestText(const wchar_t* out) { return platform::WideToUtf8(out); }

// A writer that writes the file in blocks, out of order as segmented
// downloads do, and reports after each piece how far the file is final.
class BlockWriter {
 public:
  BlockWriter(const std::wstring& path, base::WrittenPrefix* prefix)
      : file_(platform::File::Open(path, platform::File::Access::ReadWrite)), prefix_(prefix) {}

  // Writes |content| in |blocks| blocks written piece by piece in turn,
  // and reports no more than |reported| bytes as final.
  void Write(const std::string& content, size_t blocks, size_t reported = SIZE_MAX) {
    const size_t block = (content.size() + blocks - 1) / blocks;
    std::vector<size_t> done(blocks, 0);
    for (bool more = true; more;) {
      more = false;
      for (size_t b = blocks; b-- > 0;) {  // the last block first
        const size_t start = b * block, end = std::min(content.size(), start + block);
        if (start + done[b] >= end) continue;
        const size_t n = std::min<size_t>(64 << 10, end - start - done[b]);
        ASSERT_TRUE(file_.WriteAt(start + done[b], content.data() + start + done[b], n));
        done[b] += n;
        more = true;
        size_t frontier = 0;
        for (size_t k = 0; k < blocks && frontier == k * block; ++k) frontier += done[k];
        prefix_->Report(std::min({frontier, content.size(), reported}));
      }
    }
  }

 private:
  platform::File file_;
  base::WrittenPrefix* prefix_;
};

using Writing = std::function<void(BlockWriter*, base::WrittenPrefix*)>;

// Runs |write| on a file that a |Follower| follows, then hands the follower
// and the file, held as the update run holds it, to |finish|.
template <class Follower>
std::string Followed(const Writing& write,
                     const std::function<std::string(Follower*, const platform::File&)>& finish) {
  testutil::ScratchDir dir;
  const std::wstring path = dir.Join(L"package.zip");
  EXPECT_TRUE(testutil::WriteFile(path, ""));
  base::WrittenPrefix prefix;
  Follower follower;
  follower.Start(platform::File::Open(path, platform::File::Access::ReadBesideWriter), &prefix);
  {
    BlockWriter writer(path, &prefix);
    write(&writer, &prefix);
  }
  platform::File held = platform::File::Open(path, platform::File::Access::ReadLocked);
  return finish(&follower, held);
}

// The digest that a follower gives of a file that |write| writes, or "" when
// it gives none.
std::string FollowedMd5(const Writing& write) {
  return Followed<package::FollowingMd5>(
      write, [](package::FollowingMd5* md5, const platform::File& held) {
        wchar_t out[33];
        return package::FinishFollowedMd5(md5, held, out) ? DigestText(out) : std::string();
      });
}

// The same for SHA-256, over the whole file.
std::string FollowedSha256(const Writing& write) {
  using Follower = package::FollowingDigest<base::SHA256>;
  return Followed<Follower>(write, [](Follower* sha256, const platform::File& held) {
    uint64_t size = 0;
    base::SHA256 hash;
    if (!held.GetSize(&size) || !sha256->Finish(held, size, &hash)) return std::string();
    unsigned char digest[base::kSHA256Length];
    hash.Final(digest);
    return base::SHA256DigestToHex(digest);
  });
}

std::string Sha256Of(const std::string& data) {
  unsigned char digest[base::kSHA256Length];
  base::SHA256HashBytes(data.data(), data.size(), digest);
  return base::SHA256DigestToHex(digest);
}

// Each case runs for both digests that the update run follows.
TEST(FollowingMd5, GivesTheDigestOfTheFileAsWrittenInBlocks) {
  const std::string content = Noise((5u << 20) + 17, 7);
  const Writing write = [&](BlockWriter* w, base::WrittenPrefix*) { w->Write(content, 4); };
  EXPECT_EQ(FollowedMd5(write), Md5Of(content, content.size()));
  EXPECT_EQ(FollowedSha256(write), Sha256Of(content));
}

// A writer that starts the file over with other bytes reports the lower
// frontier first: what the follower read of the old bytes does not count.
TEST(FollowingMd5, AWriterThatStartsOverStartsItOver) {
  const std::string first = Noise(3u << 20, 1), second = Noise(3u << 20, 2);
  const Writing write = [&](BlockWriter* w, base::WrittenPrefix* prefix) {
    w->Write(first, 1);
    // Long enough for the follower to have read all of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    prefix->Report(0);
    w->Write(second, 3);
  };
  EXPECT_EQ(FollowedMd5(write), Md5Of(second, second.size()));
  EXPECT_EQ(FollowedSha256(write), Sha256Of(second));
}

// The follower hashes on only as far as the writer said the file is final;
// Finish reads the rest.
TEST(FollowingMd5, WhatTheWriterNeverReportedIsReadAtTheFinish) {
  const std::string content = Noise((3u << 20) + 5, 4);
  const Writing write = [&](BlockWriter* w, base::WrittenPrefix*) {
    w->Write(content, 2, (1u << 20) + 3);
  };
  EXPECT_EQ(FollowedMd5(write), Md5Of(content, content.size()));
  EXPECT_EQ(FollowedSha256(write), Sha256Of(content));
}

TEST(FollowingMd5, WithoutFollowingItIsTheWholeFilesDigest) {
  testutil::ScratchDir dir;
  const std::wstring path = dir.Join(L"package.zip");
  const std::string content = Noise(70000, 3);
  ASSERT_TRUE(testutil::WriteFile(path, content));
  wchar_t out[33];
  {
    platform::File held = platform::File::Open(path, platform::File::Access::ReadLocked);
    package::FollowingMd5 never_started;
    ASSERT_TRUE(package::FinishFollowedMd5(&never_started, held, out));
    EXPECT_EQ(DigestText(out), Md5Of(content, content.size()));
  }
  // A file that came out empty has no digest, followed or not.
  EXPECT_EQ(FollowedMd5([](BlockWriter*, base::WrittenPrefix*) {}), "");
}

}  // namespace
