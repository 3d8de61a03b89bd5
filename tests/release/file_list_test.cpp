/*
 * Checks the text that lists a release's files, and the comparison of a file tree with such a
 * list. The first tests cover which texts parse and how names are looked up. The last one builds a
 * staging and an application folder for each case, fills them, and asks CheckReleaseTree whether
 * the staged files and the installed ones left alone together make up the release. Its answer is
 * an outcome and, on a difference, the path concerned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release/file_list.h"
#include "release/tree_check.h"
#include "base/sha256.h"
#include "platform/fs.h"
#include "tests/support/scratch_dir.h"

namespace {

// The hex text must come out in small letters, because the list refuses a digest in capitals.
std::string Sha256Hex(const std::string& data) {
  unsigned char hash[base::kSHA256Length];
  base::SHA256HashBytes(data.data(), data.size(), hash);
  return base::SHA256DigestToHex(hash);
}

// Well formed but the digest of no file here; parsing looks at its form alone.
const std::string kA = std::string(64, 'a');
const std::string kHead = "qbupdate-files-v1\n";

// A list has one spelling: another order, a leading zero or CR LF is refused even where the
// meaning would be plain. A.txt and a.txt clash because Windows takes them for one file. A name
// may hold blanks, since it comes last on its line.
TEST(FileList, OnlyTheCanonicalTextParses) {
  struct Case {
    const char* what;
    std::string text;
    bool parses;
  } cases[] = {
      {"empty list", kHead, true},
      {"two files in order", kHead + kA + " 5 a.txt\n" + kA + " 0 Lib/b.dll\n", true},
      {"a name with a blank", kHead + kA + " 5 my docs/a b.txt\n", true},
      {"no head", kA + " 5 a.txt\n", false},
      {"out of order", kHead + kA + " 5 b.txt\n" + kA + " 5 a.txt\n", false},
      {"twice in other case", kHead + kA + " 5 A.txt\n" + kA + " 5 a.txt\n", false},
      {"upper-case digest", kHead + std::string(64, 'A') + " 5 a.txt\n", false},
      {"short digest", kHead + std::string(63, 'a') + " 5 a.txt\n", false},
      {"size with a leading zero", kHead + kA + " 05 a.txt\n", false},
      {"size with a sign", kHead + kA + " +5 a.txt\n", false},
      {"no size", kHead + kA + "  a.txt\n", false},
      {"backslash", kHead + kA + " 5 lib\\b.dll\n", false},
      {"dot dot", kHead + kA + " 5 lib/../b.dll\n", false},
      {"empty component", kHead + kA + " 5 lib//b.dll\n", false},
      {"a folder", kHead + kA + " 0 lib/\n", false},
      {"CR LF", kHead + kA + " 5 a.txt\r\n", false},
      {"no last line end", kHead + kA + " 5 a.txt", false},
      {"a control character", kHead + kA + " 5 a\x01.txt\n", false},
      {"UTF-8", kHead + kA + " 5 caf\xc3\xa9.txt\n", true},
  };
  for (const Case& c : cases) {
    release::FileList list;
    EXPECT_EQ(list.Parse(c.text), c.parses) << c.what;
  }
}

// Lookup ignores case and takes either slash.
TEST(FileList, FindsNamesAsWindowsPlacesThem) {
  release::FileList list;
  ASSERT_TRUE(list.Parse(kHead + kA + " 7 Lib/B.dll\n"));
  for (const char* name : {"Lib/B.dll", "lib/b.dll", "LIB\\B.DLL"}) {
    const release::ListedFile* found = list.Find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->size, 7u);
    // The entry keeps the spelling of the list, not that of the question.
    EXPECT_EQ(found->path, "Lib/B.dll");
  }
  EXPECT_EQ(list.Find("lib/c.dll"), nullptr);
}

// A release of two files; |staged| of them came with the package, the rest
// is installed below the application directory.
struct Tree {
  testutil::ScratchDir staging, app;
  release::FileList list;

  Tree() {
    const std::string text =
        kHead + Sha256Hex("alpha") + " 5 a.txt\n" + Sha256Hex("beta!") + " 5 lib/b.dll\n";
    // EXPECT and not ASSERT, as the latter returns from the function, which a constructor does not
    // allow. The sizes of 5 are the lengths of "alpha" and "beta!".
    EXPECT_TRUE(list.Parse(text));
    // Made in both folders up front, so that each case can write lib/b.dll on either side.
    platform::MakeDirectory(staging.Join(L"lib"));
    platform::MakeDirectory(app.Join(L"lib"));
  }
  release::TreeCheckResult Check(const std::vector<std::wstring>& staged,
                                 const std::vector<std::wstring>& removed) {
    return release::CheckReleaseTree(
        list, staged, removed,
        [&](const std::wstring& relative) {
          // Staged files are reached through this callback alone, while installed ones are looked
          // for below the application path.
          return platform::File::Open(staging.Join(relative), platform::File::Access::Read);
        },
        app.path());
  }
};

// Staged files are judged before installed ones: in the last case a.txt is wrong and lib/b.dll is
// missing, and the package gets the blame. "alphA" has the right length, so only its digest gives
// it away; "alpha!" is already one byte too long. Removing a listed file counts as a fault of the
// package as well.
TEST(TreeCheck, StagedFilesFirstThenTheOnesLeftAlone) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, std::string>> staged, installed;
    std::vector<std::wstring> removed;
    release::TreeCheck outcome;
    // Empty when all is well. A removed file is named as the removal list spells it, so
    // "Lib\\B.dll" and not "lib/b.dll".
    std::string path;
  } cases[] = {
      {"the whole release staged",
       {{L"a.txt", "alpha"}, {L"lib/b.dll", "beta!"}},
       {},
       {},
       release::TreeCheck::kOk,
       ""},
      {"a delta over the base",
       {{L"a.txt", "alpha"}},
       {{L"lib/b.dll", "beta!"}},
       {},
       release::TreeCheck::kOk,
       ""},
      {"a delta that removes a file the release no longer has",
       {{L"a.txt", "alpha"}},
       {{L"lib/b.dll", "beta!"}, {L"lib/old.dll", "old"}},
       {L"lib\\old.dll"},
       release::TreeCheck::kOk,
       ""},
      {"a delta that removes a listed file",
       {{L"a.txt", "alpha"}},
       {{L"lib/b.dll", "beta!"}},
       {L"Lib\\B.dll"},
       release::TreeCheck::kStagedDiffers,
       "Lib\\B.dll"},
      {"a staged file changed",
       {{L"a.txt", "alphA"}},
       {{L"lib/b.dll", "beta!"}},
       {},
       release::TreeCheck::kStagedDiffers,
       "a.txt"},
      {"a staged file too long",
       {{L"a.txt", "alpha!"}},
       {{L"lib/b.dll", "beta!"}},
       {},
       release::TreeCheck::kStagedDiffers,
       "a.txt"},
      {"a staged file not listed",
       {{L"a.txt", "alpha"}, {L"c.txt", "x"}},
       {{L"lib/b.dll", "beta!"}},
       {},
       release::TreeCheck::kStagedDiffers,
       "c.txt"},
      {"the base changed",
       {{L"a.txt", "alpha"}},
       {{L"lib/b.dll", "beta?"}},
       {},
       release::TreeCheck::kInstalledDiffers,
       "lib/b.dll"},
      {"the base lacks a file",
       {{L"a.txt", "alpha"}},
       {},
       {},
       release::TreeCheck::kInstalledDiffers,
       "lib/b.dll"},
      {"a wrong package is not taken for a changed base",
       {{L"a.txt", "wrong"}},
       {},
       {},
       release::TreeCheck::kStagedDiffers,
       "a.txt"},
  };
  for (const Case& c : cases) {
    // New folders for each case, so no file of an earlier one can stand in for a missing one.
    Tree tree;
    std::vector<std::wstring> staged;
    for (const auto& f : c.staged) {
      ASSERT_TRUE(testutil::WriteFile(tree.staging.Join(f.first), f.second));
      // The check is told which files are staged; the installed ones below are only written to
      // disk for it to find.
      staged.push_back(f.first);
    }
    for (const auto& f : c.installed)
      ASSERT_TRUE(testutil::WriteFile(tree.app.Join(f.first), f.second));
    release::TreeCheckResult result = tree.Check(staged, c.removed);
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    EXPECT_EQ(result.path, c.path) << c.what;
  }
}

}  // namespace
