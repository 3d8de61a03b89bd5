// Whether a user can change a folder, decided on descriptors built in memory:
// Wine keeps no access lists on disk, and these are the lists that real
// folders carry.
#include "util/write_access.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <memory>
#include <string>

#include "tests/support/scratch_dir.h"

using testutil::ScratchDir;

namespace {

std::wstring TokenUserSid(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  wchar_t* text = nullptr;
  if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text))
    return std::wstring();
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

std::wstring Replace(std::wstring text, const std::wstring& from, const std::wstring& to) {
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// TrustedInstaller, which owns the system's own folders.
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

}  // namespace

// "{user}" stands for the token's user and "{TI}" for TrustedInstaller.
// The token of these tests is the process's own. Under UAC a user's token
// holds Administrators for deny entries only, so a folder's grants to
// Administrators are no grant to it; Wine's token holds the group in full,
// and the descriptors here leave it out so that they decide the same for
// both.
TEST(WriteAccess, DecidesFromTheDescriptorAndTheToken) {
  struct Case {
    const char* what;
    const wchar_t* sddl;
    bool writable;
  };
  const Case cases[] = {
      {"Program Files-like: TrustedInstaller and the system change, users read",
       L"O:{TI}G:SYD:P(A;;FA;;;{TI})(A;;0x1301bf;;;SY)(A;;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)"
       L"(A;;0x1200a9;;;WD)",
       false},
      {"below a drive root that gives Authenticated Users Modify",
       L"O:BAG:SYD:AI(A;ID;FA;;;SY)(A;ID;0x1301bf;;;AU)(A;ID;0x1200a9;;;BU)", true},
      {"a per-user install: the user's own folder", L"O:{user}G:{user}D:P(A;OICI;FA;;;{user})(A;OICI;FA;;;SY)",
       true},
      {"owned by the user with an empty list: the owner may rewrite it", L"O:{user}G:SYD:P", true},
      {"everyone reads, nobody else changes", L"O:SYG:SYD:P(A;;FA;;;SY)(A;;0x1200a9;;;WD)", false},
      {"another user's folder", L"O:S-1-5-21-1-2-3-1001G:SYD:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;0x1200a9;;;BU)",
       false},
      {"an entry for the user that only children inherit", L"O:SYG:SYD:P(A;OICIIO;FA;;;{user})", false},
      {"the change rights denied to the user before Modify for all",
       L"O:SYG:SYD:(D;;0xc0046;;;{user})(A;;0x1301bf;;;AU)", false},
      {"the change rights denied to Authenticated Users", L"O:SYG:SYD:(D;;0xc0046;;;AU)(A;;0x1301bf;;;AU)",
       false},
      {"only adding files denied: subfolders can still be made",
       L"O:SYG:SYD:(D;;0x2;;;{user})(A;;0x1301bf;;;AU)", true},
      {"only deleting children allowed", L"O:SYG:SYD:P(A;;0x1200e9;;;{user})", true},
      {"a deny after the allow comes too late", L"O:SYG:SYD:(A;;0x1301bf;;;AU)(D;;0xc0046;;;{user})",
       true},
  };
  platform::ScopedKernelHandle token = UserTokenWithoutElevation();
  ASSERT_TRUE(token);
  const std::wstring user = TokenUserSid(token.get());
  ASSERT_FALSE(user.empty());
  for (const Case& c : cases) {
    const std::wstring sddl = Replace(Replace(c.sddl, L"{user}", user), L"{TI}", kTrustedInstaller);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << c.what;
    bool writable = !c.writable;
    EXPECT_TRUE(DescriptorLetsTokenChange(descriptor, token.get(), &writable)) << c.what;
    EXPECT_EQ(writable, c.writable) << c.what;
    LocalFree(descriptor);
  }
}

// No access list at all (not an empty one) lets everyone do everything.
// Built by hand: Wine's text form gives an empty list for it.
TEST(WriteAccess, NoListAtAllIsWritable) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, system, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorGroup(&descriptor, system, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  platform::ScopedKernelHandle token = UserTokenWithoutElevation();
  ASSERT_TRUE(token);
  bool writable = false;
  EXPECT_TRUE(DescriptorLetsTokenChange(&descriptor, token.get(), &writable));
  EXPECT_TRUE(writable);
  FreeSid(system);
}

// The folder's own descriptor, read by handle: a folder of the test's own
// (which Wine describes from the host's permission bits) is the user's.
TEST(WriteAccess, ReadsTheFolderItself) {
  ScratchDir scratch;
  bool writable = false;
  ASSERT_TRUE(FolderIsWritableByUser(scratch.path(), &writable));
  EXPECT_TRUE(writable);
  EXPECT_FALSE(FolderIsWritableByUser(scratch / L"missing", &writable));
}
