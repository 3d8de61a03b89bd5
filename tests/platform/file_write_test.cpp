// Large writes through platform::File, which hands them to the system in
// pieces: every byte lands where it was asked to, and a positioned write
// leaves the sequential position alone.
#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::File;

std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

TEST(FileWrite, WritesLongerThanOnePieceLandWhereAsked) {
  testutil::ScratchDir dir;
  const std::wstring path = dir.Join(L"large.bin");
  const size_t piece = File::kLargestWrite;
  const std::string sequential = Pattern(2 * piece + piece / 2 + 3, 1);
  const std::string positioned = Pattern(piece + 7, 2);
  const uint64_t at = 4 * piece + 1;
  {
    File f = File::Open(path, File::Access::CreateAlways);
    ASSERT_TRUE(f.IsOpen());
    ASSERT_TRUE(f.Write("<", 1));
    ASSERT_TRUE(f.Write(sequential.data(), sequential.size()));
    ASSERT_TRUE(f.WriteAt(at, positioned.data(), positioned.size()));
    ASSERT_TRUE(f.Write(">", 1));  // right behind the sequential bytes
  }
  std::string expected = "<" + sequential + ">";
  expected.resize(at, '\0');
  expected += positioned;
  std::string content;
  ASSERT_TRUE(testutil::ReadFile(path, &content));
  ASSERT_EQ(content.size(), expected.size());
  EXPECT_TRUE(content == expected);
}

}  // namespace
