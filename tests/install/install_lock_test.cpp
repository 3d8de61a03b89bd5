// The one-updater lock belongs to the folder, not to the text that names it.
#include "install/install_lock.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <thread>

#include "tests/support/scratch_dir.h"
#include "tests/util/plant_link.h"
#include "util/elevation.h"

using testutil::ScratchDir;
using testutil::WriteFileText;

namespace {

std::wstring Upper(std::wstring text) {
  CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

std::wstring Slashes(std::wstring text) {
  for (wchar_t& c : text)
    if (c == L'\\') c = L'/';
  return text;
}

// Whether a lock on |spelling| can be taken while the current thread holds
// one: a mutex is re-entrant for its owner, so the try runs on another thread.
bool TakenElsewhere(const std::wstring& spelling) {
  bool held = false;
  std::thread([&] { held = InstallLock(spelling, InstallerRights::Administrator).held(); }).join();
  return held;
}

}  // namespace

TEST(InstallLock, EverySpellingOfOneFolderIsOneLock) {
  ScratchDir scratch;
  const std::wstring app = scratch / L"Quorbin";
  ASSERT_TRUE(CreateDirectoryW(app.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((app + L"\\sub").c_str(), nullptr));
  const std::wstring link = scratch / L"link";
  ASSERT_TRUE(PlantLink(link, app, true));
  const std::wstring name = InstallLockName(app);
  ASSERT_FALSE(name.empty());
  const std::wstring spellings[] = {
      app + L"\\",
      app + L"\\sub\\..",
      scratch / L"Quorbin\\..\\Quorbin",
      Upper(app),
      Slashes(app),
      link,
  };
  InstallLock first(app, InstallerRights::Administrator);
  ASSERT_TRUE(first.held());
  for (const std::wstring& spelling : spellings) {
    EXPECT_EQ(InstallLockName(spelling), name) << spelling;
    EXPECT_FALSE(TakenElsewhere(spelling)) << spelling;
  }
}

TEST(InstallLock, OtherFoldersHaveTheirOwnAndAReleasedLockIsFree) {
  ScratchDir scratch;
  const std::wstring one = scratch / L"one", two = scratch / L"two";
  ASSERT_TRUE(CreateDirectoryW(one.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(two.c_str(), nullptr));
  EXPECT_NE(InstallLockName(one), InstallLockName(two));
  {
    InstallLock first(one, InstallerRights::Administrator);
    ASSERT_TRUE(first.held());
    EXPECT_TRUE(TakenElsewhere(two));
    EXPECT_FALSE(TakenElsewhere(one));
  }
  EXPECT_TRUE(TakenElsewhere(one));
}

TEST(InstallLock, AMissingFolderHasNoLock) {
  ScratchDir scratch;
  InstallLock lock(scratch / L"missing", InstallerRights::Administrator);
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(lock.no_folder());
  WriteFileText(scratch / L"file", "x");
  EXPECT_TRUE(InstallLockName(scratch / L"file").empty());
}

// Only Administrators and the system (and for a per-user install the user
// running it) may open the lock: anyone else could hold it and stop updates.
TEST(InstallLock, ItsAccessListLetsInOnlyAdministratorsAndTheSystem) {
  struct Case {
    InstallerRights access;
    const wchar_t* expected_start;
    bool names_user;
  };
  const Case cases[] = {
      {InstallerRights::Administrator, L"D:P(A;;GA;;;BA)(A;;GA;;;SY)", false},
      {InstallerRights::User, L"D:P(A;;GA;;;BA)(A;;GA;;;SY)(A;;GA;;;S-1-5-", true},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    InstallLock lock(scratch.path(), c.access);
    ASSERT_TRUE(lock.held());
    HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, InstallLockName(scratch.path()).c_str());
    ASSERT_NE(mutex, nullptr);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::wstring sddl = text;
    LocalFree(text);
    LocalFree(descriptor);
    CloseHandle(mutex);
    EXPECT_EQ(sddl.compare(0, wcslen(c.expected_start), c.expected_start), 0) << sddl;
    EXPECT_EQ(dacl->AceCount, c.names_user ? 3 : 2) << sddl;
  }
}

// Where the system has private namespaces, the lock's name is in one bound
// to Administrators (a user's process cannot make it first), or to the
// user for a per-user install. Wine's namespace calls are stubs, so there
// the lock falls back to its global name with its access list, and that
// fallback must not count as someone else's lock.
TEST(InstallLock, TheNamespaceIsBoundToAdministratorsOrToTheUser) {
  EXPECT_EQ(LockBoundarySid(InstallerRights::Administrator), L"BA");
  EXPECT_EQ(LockBoundarySid(InstallerRights::User), ProcessUserSid());
  EXPECT_FALSE(ProcessUserSid().empty());
  for (InstallerRights rights : {InstallerRights::Administrator, InstallerRights::User}) {
    bool refused = true;
    ScopedLockNamespace space = OpenLockNamespace(rights, &refused);
    EXPECT_FALSE(refused);
    ScratchDir scratch;
    InstallLock lock(scratch.path(), rights);
    EXPECT_TRUE(lock.held());
  }
}
