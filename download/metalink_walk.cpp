/*
 * Screens the raw bytes of a Metalink document before parsing, and afterwards reads one file entry
 * out of the parsed tree. The two halves share no state. The screening turns bytes into code units
 * and scans them for markup declarations, refusing what it cannot decode. The reading goes through
 * the abstract node interface, so it does not depend on a particular XML parser. The loader has to
 * run the check first and parse only bytes that passed.
 */
#include "download/metalink_walk.h"

#include <string.h>

namespace metalink {

namespace {

wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool IsXmlSpace(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text of a "url" node may be laid out on its own lines; white space
// around it is never part of a URL.
std::wstring TrimXmlSpace(const std::wstring& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsXmlSpace(static_cast<uint32_t>(text[begin]))) ++begin;
  while (end > begin && IsXmlSpace(static_cast<uint32_t>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// The document as a sequence of code units, so that UTF-16 and byte
// encodings are scanned alike.
struct Units {
  // One entry for each byte or each UTF-16 unit; surrogate pairs stay as two units, since the scan
  // looks only for ASCII markup.
  std::vector<uint32_t> u;
  bool wide = false;
};

// Picks the unit width from a byte order mark or, without one, from where the zero bytes fall. For
// example, 3C 00 3F 00 has its zero second, so it is UTF-16LE and gives the units 3C and 3F.
bool Decode(const unsigned char* d, size_t n, Units* out) {
  size_t pos = 0;
  int order = 0;  // 0 bytes, 1 UTF-16LE, 2 UTF-16BE
  // This test must come first: the UTF-32LE mark FF FE 00 00 begins with the UTF-16LE mark FF FE
  // and would be taken for it below.
  if (n >= 4 && ((d[0] == 0 && d[1] == 0 && d[2] == 0xFE && d[3] == 0xFF) ||
                 (d[0] == 0xFF && d[1] == 0xFE && d[2] == 0 && d[3] == 0)))
    return false;  // UTF-32
  if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
    pos = 3;
  } else if (n >= 2 && d[0] == 0xFF && d[1] == 0xFE) {
    order = 1;
    pos = 2;
  } else if (n >= 2 && d[0] == 0xFE && d[1] == 0xFF) {
    order = 2;
    pos = 2;
  } else if (n >= 2 && d[1] == 0 && d[0] != 0) {
    if (n >= 4 && d[2] == 0 && d[3] == 0) return false;  // UTF-32LE without mark
    order = 1;
  } else if (n >= 2 && d[0] == 0 && d[1] != 0) {
    order = 2;
  } else if (n >= 4 && d[0] == 0 && d[1] == 0) {
    return false;  // UTF-32BE without mark
  }
  if (order == 0) {
    out->u.reserve(n - pos);
    for (size_t i = pos; i < n; ++i) {
      if (d[i] == 0) return false;  // a NUL means an encoding we do not read
      out->u.push_back(d[i]);
    }
    return true;
  }
  // An odd byte left over means the last unit is cut off.
  if ((n - pos) % 2 != 0) return false;
  out->wide = true;
  out->u.reserve((n - pos) / 2);
  for (size_t i = pos; i + 1 < n; i += 2)
    out->u.push_back(order == 1 ? (d[i] | (d[i + 1] << 8)) : ((d[i] << 8) | d[i + 1]));
  return true;
}

bool At(const std::vector<uint32_t>& u, size_t i, const char* text) {
  for (size_t k = 0; text[k]; ++k)
    if (i + k >= u.size() || u[i + k] != static_cast<unsigned char>(text[k])) return false;
  return true;
}

// Position just past the first occurrence of text at or after i, or npos.
size_t Past(const std::vector<uint32_t>& u, size_t i, const char* text) {
  // Returns the end of the match, not its start: searching "<?xml?>" for "?>" finds it at 5 and
  // gives 7.
  size_t len = strlen(text);
  for (; i + len <= u.size(); ++i)
    if (At(u, i, text)) return i + len;
  return std::string::npos;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// Byte encodings in which every character of the markup is its ASCII byte,
// so that the scan below sees what the parser will see. A document that
// declares any other encoding (UTF-7, EBCDIC, a wide encoding without its
// byte pattern, ...) is not vouched for.
bool IsAsciiCompatible(const std::string& name) {
  // Names arrive in lower case from DeclaredEncoding. Families match by prefix, so "iso-8859-15"
  // passes through "iso-8859-".
  static const char* const kExact[] = {"utf-8", "utf8", "us-ascii", "ascii", "shift_jis", "shift-jis",
                                       "sjis", "x-sjis", "gb2312", "gbk", "gb18030", "big5",
                                       "windows-874", "windows-932", "windows-936", "windows-949",
                                       "windows-950"};
  static const char* const kPrefix[] = {"iso-8859-", "iso8859-", "iso_8859-", "latin", "windows-125",
                                        "cp125", "euc-", "koi8-"};
  for (const char* e : kExact)
    if (name == e) return true;
  for (const char* p : kPrefix)
    if (StartsWith(name, p)) return true;
  return false;
}

// The encoding named by the XML declaration at i ("<?xml ... ?>"), lower
// case; empty when none is named.
bool DeclaredEncoding(const std::vector<uint32_t>& u, size_t i, std::string* name) {
  name->clear();
  size_t end = Past(u, i, "?>");
  if (end == std::string::npos) return false;
  size_t at = Past(u, i, "encoding");
  // A match beyond the end lies in the document's body and says nothing about its encoding.
  if (at == std::string::npos || at > end) return true;
  while (at < end && (IsXmlSpace(u[at]) || u[at] == '=')) ++at;
  if (at >= end || (u[at] != '"' && u[at] != '\'')) return false;
  uint32_t quote = u[at++];
  for (; at < end && u[at] != quote; ++at) {
    uint32_t c = u[at];
    if (c > 0x7F) return false;
    name->push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c));
  }
  return at < end;
}

}  // namespace

// Folds only A to Z, independent of the locale, and compares lengths first, so a mere prefix does
// not match.
bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  size_t n = wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

std::unique_ptr<Node> FindChildByName(NodeList& list, const wchar_t* name) {
  // The list keeps a cursor, so without the reset a search would go on from where an earlier one
  // stopped.
  list.Reset();
  while (std::unique_ptr<Node> node = list.NextNode())
    if (EqualsNoCase(node->Name(), name)) return node;
  return nullptr;
}

bool GetAttributeText(Node& node, const wchar_t* name, std::wstring* value) {
  return node.AttributeText(name, value);
}

// Descends metalink, files, file, resources, url. A gap down to the file entry is a failure; from
// there on a gap just leaves the list of URLs short or empty and still returns true.
bool ReadFileEntry(Node& document, int32_t index, FileEntry* entry) {
  *entry = FileEntry();
  std::unique_ptr<NodeList> top = document.ChildNodes();
  if (!top) return false;
  std::unique_ptr<Node> root = FindChildByName(*top, L"metalink");
  if (!root) return false;
  std::unique_ptr<NodeList> rootChildren = root->ChildNodes();
  if (!rootChildren) return false;
  std::unique_ptr<Node> files = FindChildByName(*rootChildren, L"files");
  if (!files) return false;
  std::unique_ptr<NodeList> fileList = files->ChildNodes();
  if (!fileList) return false;
  // Set before the index is checked, so the count reaches the caller even on failure. With three
  // entries and index 3, Item gives null and the result is false, but nFiles is 3.
  entry->nFiles = static_cast<int32_t>(fileList->Length());
  if (index < 0) return false;
  std::unique_ptr<Node> file = fileList->Item(index);
  if (!file || !EqualsNoCase(file->Name(), L"file")) return false;

  entry->bHasName = GetAttributeText(*file, L"name", &entry->name);
  if (!entry->bHasName) entry->name.clear();

  std::unique_ptr<NodeList> fileChildren = file->ChildNodes();
  if (!fileChildren) return true;
  std::unique_ptr<Node> resources = FindChildByName(*fileChildren, L"resources");
  if (!resources) return true;
  std::unique_ptr<NodeList> urls = resources->ChildNodes();
  if (!urls) return true;
  urls->Reset();
  while (std::unique_ptr<Node> url = urls->NextNode()) {
    if (!EqualsNoCase(url->Name(), L"url")) continue;
    std::wstring type;
    // A url without a type, or with one other than http or ftp, is skipped without failing the
    // entry.
    if (!GetAttributeText(*url, L"type", &type)) continue;
    if (!EqualsNoCase(type, L"http") && !EqualsNoCase(type, L"ftp")) continue;
    std::wstring text;
    if (!url->TypedText(&text)) continue;
    entry->urls.push_back(TrimXmlSpace(text));
  }
  return true;
}

// Passes a document only when the scan reaches its end without meeting a markup declaration.
// Anything it cannot follow is Unreadable rather than Ok.
DocumentCheck CheckDocument(const unsigned char* data, size_t size) {
  Units units;
  if (!data || size == 0 || !Decode(data, size, &units)) return DocumentCheck::Unreadable;
  const std::vector<uint32_t>& u = units.u;
  size_t i = 0;
  while (i < u.size() && IsXmlSpace(u[i])) ++i;
  if (i >= u.size() || u[i] != '<') return DocumentCheck::Unreadable;
  // Wide documents skip this, because their unit width was already settled from the bytes.
  if (At(u, i, "<?xml") && !units.wide) {
    std::string encoding;
    if (!DeclaredEncoding(u, i, &encoding)) return DocumentCheck::Unreadable;
    if (!encoding.empty() && !IsAsciiCompatible(encoding)) return DocumentCheck::Unreadable;
  }
  for (; i < u.size(); ++i) {
    if (u[i] != '<') continue;
    // Comments, CDATA sections and processing instructions are jumped over whole, so a "<!DOCTYPE"
    // quoted inside one is not taken for a declaration.
    if (At(u, i, "<!--")) {
      size_t end = Past(u, i + 4, "-->");
      if (end == std::string::npos) return DocumentCheck::Unreadable;
      // The loop's own increment then lands just past the construct: in "<!-- a --><m>" end is 10,
      // i becomes 9, and the scan resumes at 10, on the next "<".
      i = end - 1;
    } else if (At(u, i, "<![CDATA[")) {
      size_t end = Past(u, i + 9, "]]>");
      if (end == std::string::npos) return DocumentCheck::Unreadable;
      i = end - 1;
    } else if (At(u, i, "<?")) {
      size_t end = Past(u, i + 2, "?>");
      if (end == std::string::npos) return DocumentCheck::Unreadable;
      i = end - 1;
    } else if (At(u, i, "<!")) {
      // Tested last, since comments and CDATA sections also begin with "<!". What remains is a
      // declaration such as DOCTYPE or ENTITY.
      return DocumentCheck::Declaration;
    }
  }
  return DocumentCheck::Ok;
}

}  // namespace metalink
