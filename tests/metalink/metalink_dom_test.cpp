// Metalink documents written to disk and read through the platform's XML
// DOM (msxml3 under Wine).
#include "download/metalink_dom.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

using testutil::Exists;
using testutil::ReadFileText;
using testutil::ScratchDir;
using testutil::WriteFileText;

namespace {

// Writes the bytes without conversion, so each test decides the encoding of its document. The
// handle has share mode 0 and must be closed before the path is handed on, or the loader could not
// open the file. An existing file is replaced, which lets a test use one name again and again.
std::wstring Write(const ScratchDir& dir, const wchar_t* name, const std::string& bytes) {
  std::wstring path = dir / name;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
  return path;
}

// Three nodes lie under "files": the first entry at index 0, the comment at 1 and the second entry
// at 2. The second entry mixes link types, letter case and white space, so that one load shows
// both which addresses are taken and how they are tidied.
const char kTwoFiles[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<metalink version=\"3.0\" xmlns=\"http://www.metalinker.org/\" generator=\"test\">\n"
    "  <publisher><name>test</name></publisher>\n"
    "  <files>\n"
    "    <file name=\"first.bin\">\n"
    "      <size>10</size>\n"
    "      <resources><url type=\"http\" preference=\"100\">http://127.0.0.1:1/first.bin</url></resources>\n"
    "    </file>\n"
    "    <!-- the second entry -->\n"
    "    <file name=\"second.bin\">\n"
    "      <verification><hash type=\"md5\">00</hash></verification>\n"
    "      <resources>\n"
    "        <url type=\"https\" location=\"de\">https://localhost:1/second.bin</url>\n"
    "        <url type=\"HTTP\" location=\"us\">\n"
    "          http://127.0.0.1:2/second.bin\n"
    "        </url>\n"
    "        <url type=\"bittorrent\">http://127.0.0.1:3/second.torrent</url>\n"
    "        <url type=\"ftp\">ftp://user:pw@127.0.0.1:4/pub/second%20file.bin</url>\n"
    "      </resources>\n"
    "    </file>\n"
    "  </files>\n"
    "</metalink>\n";

TEST(MetalinkDom, ReadsTheChosenEntryOfARealDocument) {
  ScratchDir dir;
  std::wstring path = Write(dir, L"two.metalink", kTwoFiles);
  metalink::FileEntry entry;
  // The comment between the entries is a child of "files" like the elements.
  ASSERT_EQ(LoadMetalinkFile(path.c_str(), 2, &entry), MetalinkLoad::Ok);
  // The line breaks between the nodes are not counted: with those four the total would be 7.
  EXPECT_EQ(entry.nFiles, 3);
  EXPECT_EQ(entry.name, L"second.bin");
  // The addresses keep the document's order. "HTTP" matches in spite of its case, and the line
  // breaks around its address are trimmed off. The https and bittorrent links are passed over,
  // while the ftp address keeps its user, password and %20 as written.
  EXPECT_EQ(entry.urls, (std::vector<std::wstring>{L"http://127.0.0.1:2/second.bin",
                                                  L"ftp://user:pw@127.0.0.1:4/pub/second%20file.bin"}));

  // The entry still holds the two addresses of the load before. A single address afterwards shows
  // that a load replaces the list and does not add to it.
  ASSERT_EQ(LoadMetalinkFile(path.c_str(), 0, &entry), MetalinkLoad::Ok);
  EXPECT_EQ(entry.name, L"first.bin");
  EXPECT_EQ(entry.urls, (std::vector<std::wstring>{L"http://127.0.0.1:1/first.bin"}));
  // The file is the caller's to delete.
  EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(MetalinkDom, ReadsAUtf16Document) {
  // This is the byte order mark of little-endian UTF-16. The loop then widens each character by a
  // zero byte, which is correct because the document is plain ASCII.
  std::string utf16 = "\xFF\xFE";
  for (const char* p = kTwoFiles; *p; ++p) {
    utf16.push_back(*p);
    utf16.push_back('\0');
  }
  // The declaration names UTF-8; a marked UTF-16 document is read as UTF-16.
  size_t at = utf16.find(std::string("U\0T\0F\0-\0" "8", 9));
  ASSERT_NE(at, std::string::npos);
  // Nine bytes are replaced by eleven. Both strings end before the zero byte of their last digit,
  // so the zero that followed the 8 now completes the 6 and the text stays in whole 16-bit units.
  // The literal is split before the 1 because \01 would be read as a single octal escape.
  utf16.replace(at, 9, std::string("U\0T\0F\0-\0" "1\0" "6", 11));
  ScratchDir dir;
  std::wstring path = Write(dir, L"wide.metalink", utf16);
  metalink::FileEntry entry;
  ASSERT_EQ(LoadMetalinkFile(path.c_str(), 0, &entry), MetalinkLoad::Ok);
  EXPECT_EQ(entry.urls, (std::vector<std::wstring>{L"http://127.0.0.1:1/first.bin"}));
}

// Three results are told apart. Refused is for a document type declaration or for text without any
// markup, BadStructure for well-formed XML that lacks the metalink root or an element at the
// index, and LoadFailed for XML that does not parse or a file that is not there.
TEST(MetalinkDom, DocumentsThatAreRefusedOrFail) {
  ScratchDir dir;
  // A file whose text would show up in the mirror list if the entity were
  // expanded.
  std::wstring secret = Write(dir, L"secret.txt", "http://127.0.0.1:9/leaked");
  // The entity needs a file URL, so the path is narrowed character by character, which suits an
  // ASCII path, and its backslashes are turned round below.
  std::string secretUrl = "file:///" + std::string(secret.begin(), secret.end());
  for (char& ch : secretUrl)
    if (ch == '\\') ch = '/';
  // The internal entity would grow to just 8 times 10, or 80 characters, so its refusal cannot
  // depend on a large expansion. Index 3 is the first one past the three nodes, while index 1
  // exists but is the comment.
  struct Case {
    const char* what;
    std::string text;
    int32_t index;
    MetalinkLoad expected;
  } cases[] = {
      {"external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE metalink [ <!ENTITY leak SYSTEM \"" + secretUrl + "\"> ]>\n"
       "<metalink><files><file><resources><url type=\"http\">&leak;</url></resources></file></files></metalink>",
       0, MetalinkLoad::Refused},
      {"external DTD", "<!DOCTYPE metalink SYSTEM \"http://127.0.0.1:9/metalink.dtd\"><metalink/>", 0,
       MetalinkLoad::Refused},
      {"internal entity",
       "<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<metalink><files><file><resources><url type=\"http\">http://h/&b;</url></resources></file></files>"
       "</metalink>",
       0, MetalinkLoad::Refused},
      {"no metalink root", "<?xml version=\"1.0\"?><metalink4><files><file/></files></metalink4>", 0,
       MetalinkLoad::BadStructure},
      {"index past the entries", kTwoFiles, 3, MetalinkLoad::BadStructure},
      {"index at a comment", kTwoFiles, 1, MetalinkLoad::BadStructure},
      {"not well-formed", "<metalink><files></metalink>", 0, MetalinkLoad::LoadFailed},
      {"an HTML error page", "Not Found", 0, MetalinkLoad::Refused},
  };
  for (auto& c : cases) {
    std::wstring path = Write(dir, L"case.metalink", c.text);
    // Each case gets a new entry, so an address found in it after the call could come from nowhere
    // but the failed load.
    metalink::FileEntry entry;
    EXPECT_EQ(LoadMetalinkFile(path.c_str(), c.index, &entry), c.expected) << c.what;
    EXPECT_TRUE(entry.urls.empty()) << c.what;
  }
  metalink::FileEntry entry;
  EXPECT_EQ(LoadMetalinkFile((dir / L"missing.metalink").c_str(), 0, &entry), MetalinkLoad::LoadFailed);
}

// The same document without its DOCTYPE is read: the refusal is for the
// declaration alone.
TEST(MetalinkDom, OnlyTheDeclarationMakesTheRefusal) {
  // This declaration names no external file and defines no entity, so there is nothing to fetch or
  // expand, and it is refused all the same.
  const std::string text =
      "<!DOCTYPE metalink><metalink><files><file><resources><url type=\"http\">http://h/x</url>"
      "</resources></file></files></metalink>";
  metalink::FileEntry entry;
  ScratchDir dir;
  std::wstring path = Write(dir, L"dtd.metalink", text);
  EXPECT_EQ(LoadMetalinkFile(path.c_str(), 0, &entry), MetalinkLoad::Refused);
  // The search finds the root element and not the declaration, where no "<" stands directly before
  // the name.
  const std::string stripped = text.substr(text.find("<metalink>"));
  path = Write(dir, L"nodtd.metalink", stripped);
  ASSERT_EQ(LoadMetalinkFile(path.c_str(), 0, &entry), MetalinkLoad::Ok);
  EXPECT_EQ(entry.urls, (std::vector<std::wstring>{L"http://h/x"}));
}

}  // namespace
