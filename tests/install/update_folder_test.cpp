// Which folder at APPDIR\.update the updater takes for its own: decided on
// descriptors built in memory (Wine keeps no owners or access lists on
// disk), and on real folders for what Wine does show (links, files).
#include "install/update_folder.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/util/plant_link.h"

using testutil::ReadFileText;
using testutil::ScratchDir;
using testutil::WriteFileText;

namespace {

constexpr wchar_t kUser[] = L"S-1-5-21-1-2-3-1001";

bool Trusted(const std::wstring& sddl, InstallerRights rights) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID user = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr))
      << sddl;
  EXPECT_TRUE(ConvertStringSidToSidW(kUser, &user));
  const bool trusted = IsUpdateFolderDescriptorTrusted(descriptor, rights, user);
  LocalFree(user);
  LocalFree(descriptor);
  return trusted;
}

}  // namespace

TEST(UpdateFolderDescriptor, OnlyTheUpdatersOwnFolderIsTrusted) {
  struct Case {
    const char* what;
    const wchar_t* sddl;
    bool for_administrator;
    bool for_user;
  };
  const std::wstring u = kUser;
  const Case cases[] = {
      {"made by the updater: Administrators own it, protected, the two alone",
       L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true, true},
      {"owned by the system", L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true, true},
      {"made by the user, list copied from the updater's",
       L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false, true},
      {"made by the user, the user's own list",
       L"O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;S-1-5-21-1-2-3-1001)", false, true},
      {"Administrators own it but the list is inherited", L"O:BAD:(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)",
       false, true},
      {"Administrators own it, a user may change it",
       L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;AU)", false, true},
      {"Administrators own it, the user may read it",
       L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x1200a9;;;S-1-5-21-1-2-3-1001)", false, true},
      {"a deny entry beside the two", L"O:BAD:P(D;;FA;;;WD)(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false,
       true},
      {"Administrators own it, no list at all", L"O:BAD:NO_ACCESS_CONTROL", false, true},
      {"another user owns it", L"O:S-1-5-21-9-9-9-1002D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false,
       false},
      {"Everyone owns it", L"O:WDD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trusted(c.sddl, InstallerRights::Administrator), c.for_administrator) << c.what;
    EXPECT_EQ(Trusted(c.sddl, InstallerRights::User), c.for_user) << c.what;
  }
}

// What Wine does show on disk. A link at the folder's name is refused and
// left alone, and so is what it points to; a file there is set aside,
// renamed as it is, and a fresh folder takes the name.
TEST(UpdateFolder, ALinkInItsPlaceIsRefusedAndAFileSetAside) {
  SetInstallerRights(InstallerRights::User);
  for (bool link : {true, false}) {
    ScratchDir scratch;
    const std::wstring app = scratch / L"app", victim = scratch / L"victim";
    ASSERT_TRUE(CreateDirectoryW(app.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(victim.c_str(), nullptr));
    WriteFileText(victim + L"\\keep.txt", "keep");
    UpdateFolder folder(app);
    if (link) {
      ASSERT_TRUE(PlantLink(folder.path(), victim, true));
    } else {
      WriteFileText(folder.path(), "not a folder");
    }
    EXPECT_FALSE(folder.IsUsable());
    folder.RemoveLeftovers();
    EXPECT_NE(folder.Prepare(), link);
    EXPECT_NE(folder.IsUsable(), link);
    EXPECT_EQ(ReadFileText(victim + L"\\keep.txt"), "keep");
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((app + L"\\.update.set-aside-*").c_str(), &found);
    EXPECT_EQ(find != INVALID_HANDLE_VALUE, !link);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      EXPECT_EQ(ReadFileText(app + L"\\" + found.cFileName), "not a folder");
    }
  }
}

// A run holds its staging and backup folders from their making: another
// run's clean-up of the update folder (the same folder named another way,
// or a second updater past a lock) cannot open them to delete and leaves
// them whole; once they are let go, they go. A leftover inside that was
// swapped for a link is never followed.
TEST(UpdateFolder, TheCleanUpSkipsWhatAnotherRunHoldsAndFollowsNoLink) {
  ScratchDir scratch;
  const std::wstring app = scratch.path();
  ASSERT_TRUE(CreateDirectoryW((scratch / L"victim").c_str(), nullptr));
  WriteFileText(scratch / L"victim\\kernel.dll", "system");
  UpdateFolder first(app);
  ASSERT_TRUE(first.Prepare());
  std::wstring staging;
  HeldFolder held = first.MakeWorkFolder(&staging);
  ASSERT_TRUE(held);
  WriteFileText(first.Join(staging) + L"\\new.dll", "staged");
  WriteFileText(first.Join(L"leftover.tmp"), "left");
  ASSERT_TRUE(PlantLink(first.Join(L"qb-link"), scratch / L"victim", true));
  {
    const UpdateFolder second(app + L"\\.");
    second.RemoveLeftovers();
  }
  EXPECT_EQ(ReadFileText(first.Join(staging) + L"\\new.dll"), "staged");
  EXPECT_EQ(ReadFileText(first.Join(L"leftover.tmp")), "<missing>");
  EXPECT_EQ(ReadFileText(scratch / L"victim\\kernel.dll"), "system");
  held.Close();
  first.RemoveLeftovers();
  EXPECT_EQ(ReadFileText(first.Join(staging) + L"\\new.dll"), "<missing>");
  EXPECT_EQ(GetFileAttributesW(first.Join(staging).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadFileText(scratch / L"victim\\kernel.dll"), "system");
}
