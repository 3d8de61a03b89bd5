#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/hand_over.h"
#include "tests/support/scratch_dir.h"

using testutil::Exists;
using testutil::ReadFileText;
using testutil::ScratchDir;
using testutil::WriteFileText;

namespace {

// The files of the application directory before the swap (an empty text
// means "no such file") and "quorbin.exe" after it; afterwards neither
// "quorbin_new.exe" nor "quorbin_old.exe" is left.
struct SwapCase {
  const char* name;
  std::string exe, next, old;
  std::string exe_after;
};

void Put(const std::wstring& path, const std::string& text) {
  if (!text.empty()) WriteFileText(path, text);
}

}  // namespace

TEST(SwapInNewExecutable, Table) {
  const SwapCase cases[] = {
      {"new executable", "current", "next", "", "next"},
      {"new executable and a leftover old one", "current", "next", "leftover", "next"},
      // The forced end without a delivered executable: the leftover still goes.
      {"no new executable, a leftover old one", "current", "", "leftover", "current"},
      {"nothing to swap", "current", "", "", "current"},
  };
  for (const SwapCase& c : cases) {
    ScratchDir dir;
    Put(dir / L"quorbin.exe", c.exe);
    Put(dir / L"quorbin_new.exe", c.next);
    Put(dir / L"quorbin_old.exe", c.old);
    SwapInNewExecutable(dir.path().c_str());
    EXPECT_EQ(ReadFileText(dir / L"quorbin.exe"), c.exe_after) << c.name;
    EXPECT_FALSE(Exists(dir / L"quorbin_new.exe")) << c.name;
    EXPECT_FALSE(Exists(dir / L"quorbin_old.exe")) << c.name;
  }
}
