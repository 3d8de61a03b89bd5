/*
 * Tests the creation of directories that only Administrators and the system may enter, by reading
 * back access lists and by trying to misuse the results. ViewDacl condenses a descriptor into a
 * DaclView, and ReadDacl fetches a path's descriptor and passes it on, so lists in memory and on
 * disk are judged alike. The tests cover the descriptor, refusal of names already taken by a
 * directory, file or link, the random names, and the handle that pins a directory. Tests that
 * touch the disk work below a ScratchDir, whose own list also serves as the reference for an
 * unchanged directory.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "tests/support/scratch_dir.h"
#include "tests/util/plant_link.h"
#include "util/private_dir.h"

using testutil::Exists;
using testutil::ReadFileText;
using testutil::ScratchDir;
using testutil::WriteFileText;

namespace {

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  // The placeholder equals no real SID string, so a failed conversion makes a comparison of sets
  // fail instead of dropping the entry.
  if (!ConvertSidToStringSidW(sid, &text)) return L"<bad sid>";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

struct DaclView {
  bool read = false;
  bool is_protected = false;
  DWORD entries = 0;
  std::set<std::wstring> allowed;  // SIDs with an access-allowed entry
  // Starts with all bits set and is ANDed with each allow entry, leaving the rights they share:
  // 0x1F01FF and 0x1200A9 give 0x1200A9. With no allow entry it stays all ones.
  DWORD masks_and = ~DWORD{0};
  DWORD flags_and = 0xFF;
};

DaclView ViewDacl(PSECURITY_DESCRIPTOR descriptor) {
  DaclView view;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // A null list grants everyone everything, unlike an empty one, which grants nothing. It
  // therefore returns with read still false, while an empty list gives read true and zero entries.
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl ||
      !GetSecurityDescriptorControl(descriptor, &control, &revision))
    return view;
  view.read = true;
  view.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    // Counted before the type check, so deny entries show up in entries and flags_and though not
    // in allowed.
    ++view.entries;
    view.flags_and &= header->AceFlags;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    // The SID lies inline at the end of the entry and varies in length; SidStart is merely its
    // first DWORD, so its address is the SID's.
    view.allowed.insert(SidText(&ace->SidStart));
    view.masks_and &= ace->Mask;
  }
  return view;
}

DaclView ReadDacl(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return {};
  DaclView view = ViewDacl(descriptor);
  // The list lies inside the descriptor's block, so this one call frees both. The view holds its
  // own strings and outlives it.
  LocalFree(descriptor);
  return view;
}

const wchar_t kAdministrators[] = L"S-1-5-32-544";
const wchar_t kLocalSystem[] = L"S-1-5-18";
const wchar_t* const kOthers[] = {L"S-1-1-0", L"S-1-5-32-545", L"S-1-5-11"};  // Everyone, Users, Authenticated Users

bool IsDirectory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so a missing path must
  // be ruled out first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

TEST(PrivateDirectory, DescriptorHasExactlyAdministratorsAndSystem) {
  PrivateSecurity security;
  ASSERT_TRUE(security.ok());
  DaclView dacl = ViewDacl(security.attributes()->lpSecurityDescriptor);
  ASSERT_TRUE(dacl.read);
  EXPECT_TRUE(dacl.is_protected);
  // Two entries in total and two distinct SIDs below leave no room for a deny entry or a repeated
  // one.
  EXPECT_EQ(dacl.entries, 2u);
  EXPECT_EQ(dacl.allowed, (std::set<std::wstring>{kAdministrators, kLocalSystem}));
  EXPECT_EQ(dacl.masks_and, DWORD{FILE_ALL_ACCESS});
  // Both flags are needed for files and for subdirectories made inside to inherit the entries.
  EXPECT_EQ(dacl.flags_and & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
            OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_FALSE(security.attributes()->bInheritHandle);
}

// Windows keeps the access list as given. Wine keeps only what the host's
// permission bits can say, so there the check is that the directory lets in
// fewer than a plain one beside it, and nobody of the groups of other users.
TEST(PrivateDirectory, IsNewAndShutToOthers) {
  ScratchDir scratch;
  std::wstring path = scratch / L"private";
  std::wstring plain = scratch / L"plain";
  ASSERT_TRUE(CreatePrivateDirectory(path.c_str()));
  ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
  EXPECT_TRUE(IsDirectory(path));

  DaclView dacl = ReadDacl(path);
  DaclView plain_dacl = ReadDacl(plain);
  ASSERT_TRUE(dacl.read);
  ASSERT_TRUE(plain_dacl.read);
  for (const wchar_t* other : kOthers) EXPECT_EQ(dacl.allowed.count(other), 0u) << other;
  // std::includes needs sorted ranges, which std::set provides. It also accepts equal sets, so the
  // size check below is what demands a strictly shorter list.
  EXPECT_TRUE(std::includes(plain_dacl.allowed.begin(), plain_dacl.allowed.end(),
                            dacl.allowed.begin(), dacl.allowed.end()));
  EXPECT_LT(dacl.allowed.size(), plain_dacl.allowed.size());

  // The elevated process itself can still work inside.
  std::wstring file = path + L"\\inside.bin";
  WriteFileText(file, "x");
  EXPECT_EQ(ReadFileText(file), "x");
}

TEST(PrivateDirectory, RefusesWhateverIsAlreadyThere) {
  ScratchDir scratch;
  std::wstring made = scratch / L"made";
  ASSERT_TRUE(CreatePrivateDirectory(made.c_str()));
  WriteFileText(made + L"\\kept.bin", "kept");
  EXPECT_FALSE(CreatePrivateDirectory(made.c_str()));
  EXPECT_EQ(ReadFileText(made + L"\\kept.bin"), "kept");

  std::wstring planted_dir = scratch / L"planted_dir";
  ASSERT_TRUE(CreateDirectoryW(planted_dir.c_str(), nullptr));
  WriteFileText(planted_dir + L"\\bait.ini", "[main]\n");
  EXPECT_FALSE(CreatePrivateDirectory(planted_dir.c_str()));
  // A plain directory inherits from its parent, so matching SIDs show that the refused call did
  // not replace the list.
  EXPECT_EQ(ReadDacl(planted_dir).allowed, ReadDacl(scratch.path()).allowed);

  std::wstring planted_file = scratch / L"planted_file";
  WriteFileText(planted_file, "not a directory");
  EXPECT_FALSE(CreatePrivateDirectory(planted_file.c_str()));
  EXPECT_EQ(ReadFileText(planted_file), "not a directory");
}

TEST(PrivateDirectory, RefusesALinkWhereverItPoints) {
  ScratchDir scratch;
  std::wstring victim = scratch / L"victim";
  std::wstring gone = scratch / L"gone";
  ASSERT_TRUE(CreateDirectoryW(victim.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(gone.c_str(), nullptr));
  std::wstring to_directory = scratch / L"to_directory";
  std::wstring to_nothing = scratch / L"to_nothing";
  ASSERT_TRUE(PlantLink(to_directory, victim, true));
  // A link whose target is gone: planted while the target is there, so the
  // planting can be seen, then left dangling.
  ASSERT_TRUE(PlantLink(to_nothing, gone, true));
  ASSERT_TRUE(RemoveDirectoryW(gone.c_str()));

  for (const std::wstring& link : {to_directory, to_nothing})
    EXPECT_FALSE(CreatePrivateDirectory(link.c_str())) << link;
  EXPECT_EQ(ReadDacl(victim).allowed, ReadDacl(scratch.path()).allowed);
  // Creation that followed the dangling link would have made its target reappear here.
  EXPECT_FALSE(PathIsThere(gone));
}

TEST(PrivateDirectory, RandomNamesAreFreshAndDistinct) {
  ScratchDir scratch;
  std::set<std::wstring> names;
  for (int i = 0; i < 8; ++i) {
    wchar_t path[kPathChars];
    ASSERT_TRUE(CreateRandomPrivateDirectory(scratch.path().c_str(), path));
    std::wstring made = path;
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(made.rfind(scratch.path() + L"\\qb-", 0), 0u) << made;
    // "qb-" and 32 hex digits: 128 bits from the system's generator.
    EXPECT_EQ(made.size(), scratch.path().size() + 1 + 35) << made;
    // The offset skips the separator and "qb-", 1 + 3 characters, so just the 32 digits are
    // searched; upper-case hex would fail.
    EXPECT_EQ(made.find_first_not_of(L"0123456789abcdef", scratch.path().size() + 4),
              std::wstring::npos)
        << made;
    EXPECT_TRUE(IsDirectory(made));
    names.insert(made);
  }
  EXPECT_EQ(names.size(), 8u);

  wchar_t path[kPathChars];
  std::wstring missing_parent = scratch / L"no\\such\\parent";
  EXPECT_FALSE(CreateRandomPrivateDirectory(missing_parent.c_str(), path));
}

TEST(PrivateDirectory, HeldOpenItCannotBeMovedOrRemoved) {
  ScratchDir scratch;
  std::wstring path = scratch / L"held";
  std::wstring moved = scratch / L"moved";
  HANDLE held = CreateAndOpenPrivateDirectory(path.c_str());
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateAndOpenPrivateDirectory(path.c_str()), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(RemoveDirectoryW(path.c_str()));
  EXPECT_FALSE(MoveFileW(path.c_str(), moved.c_str()));
  EXPECT_TRUE(IsDirectory(path));
  CloseHandle(held);
  // The same move that failed above now succeeds, so it was the open handle that blocked it and
  // not the access list.
  EXPECT_TRUE(MoveFileW(path.c_str(), moved.c_str()));
  EXPECT_TRUE(IsDirectory(moved));

  wchar_t random[kPathChars];
  held = CreateAndOpenRandomPrivateDirectory(scratch.path().c_str(), random);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(RemoveDirectoryW(random));
  CloseHandle(held);
  EXPECT_TRUE(RemoveDirectoryW(random));
}
