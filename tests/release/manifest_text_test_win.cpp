// The portable manifest reader against the profile read the updater does.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/release/manifest_text.h"
#include "tests/package/test_util.h"

namespace {

// The empty default makes a missing key compare equal to a field that ReadManifestText leaves
// empty. Each wide character is narrowed by a plain cast, which suits the ASCII texts used here.
std::string ProfileValue(const std::wstring& path, const wchar_t* key) {
  wchar_t value[8192];
  GetPrivateProfileStringW(L"main", key, L"", value, 8192, path.c_str());
  std::string out;
  for (const wchar_t* p = value; *p; ++p) out += static_cast<char>(*p);
  return out;
}

TEST(ManifestTextWin, AgreesWithGetPrivateProfileString) {
  // No expected values are listed: whatever Windows reads from the same bytes is the expectation,
  // including for an unpaired quote, repeated keys and sections, and blanks inside the brackets.
  const char* texts[] = {
      "[main]\r\nver=1.2.0.0\r\nmd5=abc\r\nurl=http://h/p.zip\r\nsig=MEUCIQ==\r\n",
      "[MAIN]\r\n  ver =  1.2.0.0 \r\nMD5=abc\r\n",
      "[main]\r\nurl=\"http://h/quoted.zip\"\r\nsize=\"12\r\n",
      "[main]\nver=1\nver=2\n[other]\nmd5=x\n[main]\nmd5=y\n",
      "ver=0\r\n[ main ]\r\nsize=5\r\nsha256=\tab\t\r\n",
  };
  testutil::ScratchDir dir;
  for (const char* text : texts) {
    // Each text replaces the last one under the same name, so the profile read must see the new
    // contents.
    const std::wstring path = dir.Join(L"manifest.ini");
    ASSERT_TRUE(testutil::WriteFile(path, text));
    release::ManifestValues v = release::ReadManifestText(text);
    EXPECT_EQ(v.ver, ProfileValue(path, L"ver")) << text;
    EXPECT_EQ(v.md5, ProfileValue(path, L"md5")) << text;
    EXPECT_EQ(v.url, ProfileValue(path, L"url")) << text;
    EXPECT_EQ(v.size, ProfileValue(path, L"size")) << text;
    EXPECT_EQ(v.sha256, ProfileValue(path, L"sha256")) << text;
    EXPECT_EQ(v.sig, ProfileValue(path, L"sig")) << text;
  }
}

}  // namespace
