// The Metalink walk over a tree built in memory, the check of the raw
// document, and the mirror choice by response time.
#include "download/metalink_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using metalink::DocumentCheck;
using metalink::FileEntry;

// An in-memory node: the platform's DOM as the walk sees it.
struct TreeNode {
  // An element without typed text is told apart from one with empty text by hasText, and the name
  // keeps the case it was built with.
  std::wstring name;
  std::map<std::wstring, std::wstring> attributes;
  bool hasText = false;
  std::wstring text;
  std::vector<std::shared_ptr<TreeNode>> children;
};
using Tree = std::shared_ptr<TreeNode>;

// Children come before attributes in the argument list, so a leaf that has attributes passes an
// empty child list first.
Tree E(const std::wstring& name, std::vector<Tree> children = {},
       std::map<std::wstring, std::wstring> attributes = {}) {
  auto n = std::make_shared<TreeNode>();
  n->name = name;
  n->children = std::move(children);
  n->attributes = std::move(attributes);
  return n;
}
Tree Url(const std::wstring& type, const std::wstring& text) {
  Tree n = E(L"url", {}, {{L"type", type}});
  n->hasText = true;
  n->text = text;
  return n;
}
// A comment is an ordinary child node here, so it takes up a position in its parent's list and
// counts towards the length.
Tree Comment() { return E(L"#comment"); }

class TreeList;
// Shares ownership of its node, so an adapter handed out by a list stays valid after the list is
// gone. ChildNodes is defined further down because it needs the complete TreeList.
class TreeAdapter final : public metalink::Node {
 public:
  explicit TreeAdapter(Tree n) : n_(std::move(n)) {}
  std::wstring Name() override { return n_->name; }
  std::unique_ptr<metalink::NodeList> ChildNodes() override;
  // The lookup is case-sensitive, and a missing attribute returns false with the output left
  // untouched.
  bool AttributeText(const wchar_t* name, std::wstring* value) override {
    auto it = n_->attributes.find(name);
    if (it == n_->attributes.end()) return false;
    *value = it->second;
    return true;
  }
  bool TypedText(std::wstring* text) override {
    if (!n_->hasText) return false;
    *text = n_->text;
    return true;
  }

 private:
  Tree n_;
};

// Holds the parent node and serves its children in two independent ways: NextNode moves the next_
// cursor, while Item goes by index and leaves the cursor alone.
class TreeList final : public metalink::NodeList {
 public:
  explicit TreeList(Tree n) : n_(std::move(n)) {}
  void Reset() override { next_ = 0; }
  std::unique_ptr<metalink::Node> NextNode() override {
    if (next_ >= n_->children.size()) return nullptr;
    return std::make_unique<TreeAdapter>(n_->children[next_++]);
  }
  long Length() override { return static_cast<long>(n_->children.size()); }
  std::unique_ptr<metalink::Node> Item(long index) override {
    // An index outside 0 to size - 1 gives null, negative ones included, as NextNode does past the
    // end.
    if (index < 0 || static_cast<size_t>(index) >= n_->children.size()) return nullptr;
    return std::make_unique<TreeAdapter>(n_->children[static_cast<size_t>(index)]);
  }

 private:
  Tree n_;
  size_t next_ = 0;
};

std::unique_ptr<metalink::NodeList> TreeAdapter::ChildNodes() { return std::make_unique<TreeList>(n_); }

// The xml node stands before the root, so a walk that simply took the first child of the document
// would miss the root element.
Tree Document(Tree root) { return E(L"#document", {E(L"xml"), std::move(root)}); }

// The publisher, size and verification elements stand before the ones the walk needs, so these
// have to be found by name and not by position.
Tree TwoFiles() {
  return Document(E(L"metalink",
                    {E(L"publisher"),
                     E(L"files",
                       {E(L"file",
                          {E(L"size"), E(L"resources", {Url(L"http", L"http://a.test/one.bin")})},
                          {{L"name", L"one.bin"}}),
                        E(L"file",
                          {E(L"verification"),
                           E(L"resources", {Url(L"ftp", L"ftp://b.test/two.bin"),
                                            Url(L"http", L"http://c.test/two.bin")})},
                          {{L"name", L"two.bin"}})})}));
}

bool Read(Tree doc, int32_t index, FileEntry* entry) {
  TreeAdapter node(std::move(doc));
  return metalink::ReadFileEntry(node, index, entry);
}

TEST(MetalinkWalk, SecondEntryGivesItsMirrorsInOrderAndItsName) {
  FileEntry entry;
  ASSERT_TRUE(Read(TwoFiles(), 1, &entry));
  EXPECT_EQ(entry.nFiles, 2);
  EXPECT_TRUE(entry.bHasName);
  EXPECT_EQ(entry.name, L"two.bin");
  EXPECT_EQ(entry.urls, (std::vector<std::wstring>{L"ftp://b.test/two.bin", L"http://c.test/two.bin"}));
}

// Names and types match in any case, but as whole words: https is not taken as http. The url
// without a type and the mirror element with type http are passed over as well.
TEST(MetalinkWalk, OnlyHttpAndFtpUrlsAreTakenWhateverTheirCase) {
  Tree doc = Document(E(L"MetaLink", {E(L"FILES", {E(L"File", {E(L"Resources",
      {Url(L"https", L"https://s.test/f"), Url(L"bittorrent", L"http://t.test/f.torrent"),
       Url(L"HTTP", L"http://h.test/f"), E(L"url", {}, {}), Comment(),
       Url(L"Ftp", L"ftp://f.test/f"), E(L"mirror", {}, {{L"type", L"http"}})})})})}));
  FileEntry entry;
  ASSERT_TRUE(Read(doc, 0, &entry));
  EXPECT_EQ(entry.urls, (std::vector<std::wstring>{L"http://h.test/f", L"ftp://f.test/f"}));
  EXPECT_FALSE(entry.bHasName);
}

TEST(MetalinkWalk, UrlTextLosesSurroundingWhiteSpaceAndNonTextValuesAreSkipped) {
  // The type is acceptable, so this element is skipped solely because TypedText returns false for
  // it.
  Tree noText = E(L"url", {}, {{L"type", L"http"}});
  Tree doc = Document(E(L"metalink", {E(L"files", {E(L"file", {E(L"resources",
      {noText, Url(L"http", L"\n      http://h.test/a b\t\r\n    ")})})})}));
  FileEntry entry;
  ASSERT_TRUE(Read(doc, 0, &entry));
  // Trimming touches the ends alone; the space between a and b survives.
  EXPECT_EQ(entry.urls, (std::vector<std::wstring>{L"http://h.test/a b"}));
}

// The entry count is reported even when the index is bad: TwoFiles gives 2 for index 2 and for -1.
// It counts child nodes, not file elements, so a comment followed by a file also gives 2, and
// index 0 then lands on the comment and fails.
TEST(MetalinkWalk, StructureFaultsFail) {
  struct Case {
    const char* what;
    Tree doc;
    int32_t index;
    int32_t files;  // nFiles expected after the walk
  } cases[] = {
      {"no metalink root", Document(E(L"metalink4", {E(L"files", {E(L"file")})})), 0, 0},
      {"no files element", Document(E(L"metalink", {E(L"file")})), 0, 0},
      {"index past the entries", TwoFiles(), 2, 2},
      {"negative index", TwoFiles(), -1, 2},
      {"entry is a comment", Document(E(L"metalink", {E(L"files", {Comment(), E(L"file")})})), 0, 2},
      {"entry is another element", Document(E(L"metalink", {E(L"files", {E(L"files")})})), 0, 1},
      {"empty document", E(L"#document"), 0, 0},
  };
  for (auto& c : cases) {
    FileEntry entry;
    EXPECT_FALSE(Read(c.doc, c.index, &entry)) << c.what;
    EXPECT_EQ(entry.nFiles, c.files) << c.what;
    EXPECT_TRUE(entry.urls.empty()) << c.what;
  }
}

// A missing resources element is no fault for the walk, which succeeds with an empty list. The
// engine is the one that turns an entry without usable mirrors into a failure.
TEST(MetalinkWalk, EntryWithoutResourcesHasNoUrlsButKeepsItsName) {
  Tree doc = Document(E(L"metalink", {E(L"files", {E(L"file", {E(L"size")}, {{L"name", L"x.zip"}})})}));
  FileEntry entry;
  ASSERT_TRUE(Read(doc, 0, &entry));
  EXPECT_TRUE(entry.urls.empty());
  EXPECT_EQ(entry.name, L"x.zip");
}

TEST(MetalinkWalk, FindChildByNameStartsFromTheBeginningOfTheList) {
  Tree parent = E(L"p", {E(L"a"), E(L"B"), E(L"c")});
  TreeList list(parent);
  ASSERT_TRUE(list.NextNode());
  ASSERT_TRUE(list.NextNode());
  ASSERT_TRUE(list.NextNode());  // the list is walked to its end first
  // The cursor stands past the last child here, so a search that did not reset the list would find
  // nothing.
  std::unique_ptr<metalink::Node> found = metalink::FindChildByName(list, L"a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Name(), L"a");
  found = metalink::FindChildByName(list, L"b");
  ASSERT_TRUE(found);
  // The search ignores case, but the node found still reports its own spelling.
  EXPECT_EQ(found->Name(), L"B");
  EXPECT_FALSE(metalink::FindChildByName(list, L"d"));
}

// --- the raw document check ----------------------------------------------

std::vector<unsigned char> Bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// Widens each byte to a 16-bit unit with a zero high byte, which is right for ASCII input. For '<'
// (0x3C) little-endian output is 3C 00 and big-endian 00 3C; the optional mark is FF FE or FE FF.
std::vector<unsigned char> Utf16(const std::string& s, bool bigEndian, bool mark) {
  std::vector<unsigned char> out;
  if (mark) {
    out.push_back(bigEndian ? 0xFE : 0xFF);
    out.push_back(bigEndian ? 0xFF : 0xFE);
  }
  for (unsigned char c : s) {
    out.push_back(bigEndian ? 0 : c);
    out.push_back(bigEndian ? c : 0);
  }
  return out;
}

DocumentCheck Check(const std::vector<unsigned char>& b) { return metalink::CheckDocument(b.data(), b.size()); }

const char kPlain[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<metalink version=\"3.0\" xmlns=\"http://www.metalinker.org/\">\n"
    "  <files><file name=\"a.bin\"><resources>\n"
    "    <url type=\"http\">http://127.0.0.1:1/a.bin</url>\n"
    "  </resources></file></files>\n"
    "</metalink>\n";

TEST(MetalinkDocumentCheck, Cases) {
  const std::string plain = kPlain;
  const std::string doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE metalink [\n"
                              "  <!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">\n]>\n<metalink>&x;</metalink>\n";
  // The check follows the markup instead of searching for a word. A DOCTYPE inside a comment,
  // CDATA section or processing instruction is mere text and passes, while a real one is reported
  // wherever it stands and in either case. A comment left open gives Unreadable, because its end
  // cannot be known.
  struct Case {
    const char* what;
    // The NUL case passes its length of 10 explicitly, since a string built from the bare literal
    // would end at the NUL. The UTF-32LE case starts with FF FE like UTF-16LE, and the two zero
    // bytes after it tell them apart.
    std::vector<unsigned char> bytes;
    // Unreadable also covers declared encodings such as UTF-7 and IBM037, where the bytes cannot
    // be relied on to show a declaration as plain markup.
    DocumentCheck expected;
  } cases[] = {
      {"plain", Bytes(plain), DocumentCheck::Ok},
      {"UTF-8 mark", Bytes("\xEF\xBB\xBF" + plain), DocumentCheck::Ok},
      {"no declaration", Bytes("<metalink><files/></metalink>"), DocumentCheck::Ok},
      {"leading white space", Bytes("\r\n  <metalink/>"), DocumentCheck::Ok},
      {"single quotes, latin-1", Bytes("<?xml version='1.0' encoding='ISO-8859-1'?><metalink/>"), DocumentCheck::Ok},
      {"doctype with external entity", Bytes(doctype), DocumentCheck::Declaration},
      {"bare doctype", Bytes("<!DOCTYPE metalink><metalink/>"), DocumentCheck::Declaration},
      {"doctype after a comment", Bytes("<?xml version=\"1.0\"?><!-- c --><!DOCTYPE m SYSTEM \"x.dtd\"><m/>"),
       DocumentCheck::Declaration},
      {"entity declaration alone", Bytes("<m/><!ENTITY y \"z\">"), DocumentCheck::Declaration},
      {"lower-case doctype", Bytes("<!doctype m><m/>"), DocumentCheck::Declaration},
      {"doctype inside a comment", Bytes("<m><!-- <!DOCTYPE m> --></m>"), DocumentCheck::Ok},
      {"doctype inside CDATA", Bytes("<m><![CDATA[<!DOCTYPE m>]]></m>"), DocumentCheck::Ok},
      {"doctype inside a processing instruction", Bytes("<?pi <!DOCTYPE m> ?><m/>"), DocumentCheck::Ok},
      {"UTF-16LE with mark", Utf16(doctype, false, true), DocumentCheck::Declaration},
      {"UTF-16LE without mark", Utf16(doctype, false, false), DocumentCheck::Declaration},
      {"UTF-16BE without mark", Utf16(doctype, true, false), DocumentCheck::Declaration},
      {"UTF-16BE clean", Utf16(plain, true, true), DocumentCheck::Ok},
      {"UTF-32LE", {0xFF, 0xFE, 0, 0, '<', 0, 0, 0}, DocumentCheck::Unreadable},
      {"UTF-32BE without mark", {0, 0, 0, '<', 0, 0, 0, 'm'}, DocumentCheck::Unreadable},
      {"UTF-7 declared", Bytes("<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-!DOCTYPE m+AD4-<m/>"),
       DocumentCheck::Unreadable},
      {"EBCDIC declared", Bytes("<?xml version=\"1.0\" encoding=\"IBM037\"?><m/>"), DocumentCheck::Unreadable},
      {"NUL in a byte document", Bytes(std::string("<m>a\0b</m>", 10)), DocumentCheck::Unreadable},
      {"not XML", Bytes("HTTP/1.1 200 OK"), DocumentCheck::Unreadable},
      {"empty", {}, DocumentCheck::Unreadable},
      {"unterminated comment", Bytes("<m/><!-- <!DOCTYPE"), DocumentCheck::Unreadable},
      {"unterminated declaration", Bytes("<?xml version=\"1.0\" encoding=\"utf-8\""), DocumentCheck::Unreadable},
  };
  for (auto& c : cases) EXPECT_EQ(Check(c.bytes), c.expected) << c.what;
}

// --- mirror choice --------------------------------------------------------

struct Mirror {
  uint32_t dwResponseTime;
  bool bFailed;
};
// Marks a mirror that has been handed out and has no measured time yet.
constexpr uint32_t kTrying = 0xFFFFFFFFu;

// Picking changes the list. The first call returns 0 and marks that mirror as under trial, the
// second returns 1 and marks it too, and the third finds nothing left and returns -1.
TEST(MirrorChoice, UntriedMirrorsGoFirstInListOrderThenNoneWhileAllAreUnderTrial) {
  std::vector<Mirror> m = {{0, false}, {0, false}};
  EXPECT_EQ(metalink::PickMirror(m), 0);
  EXPECT_EQ(m[0].dwResponseTime, kTrying);
  EXPECT_EQ(metalink::PickMirror(m), 1);
  EXPECT_EQ(m[1].dwResponseTime, kTrying);
  EXPECT_EQ(metalink::PickMirror(m), -1);
}

// Among answered mirrors the smallest time wins, so 120, 50, 80 gives index 1, and a tie goes to
// the earlier one. A time of 0 means untried, not fastest, and beats 50; a failed mirror is
// skipped whatever its time, which leaves the one at 90.
TEST(MirrorChoice, Table) {
  struct Case {
    const char* what;
    std::vector<Mirror> mirrors;
    long expected;
  } cases[] = {
      {"empty", {}, -1},
      {"fastest answered", {{120, false}, {50, false}, {80, false}}, 1},
      {"first of equally fast", {{50, false}, {50, false}}, 0},
      {"untried beats answered", {{50, false}, {0, false}}, 1},
      {"failed skipped", {{10, true}, {0, true}, {90, false}}, 2},
      {"under trial never taken", {{kTrying, false}, {kTrying, false}}, -1},
      {"all failed", {{10, true}, {20, true}}, -1},
  };
  for (auto& c : cases) EXPECT_EQ(metalink::PickMirror(c.mirrors), c.expected) << c.what;
}

}  // namespace
