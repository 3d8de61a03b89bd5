// Reading a Metalink (version 3) document: the walk from the document to the
// mirror URLs of one file entry, kept apart from the XML DOM that provides
// the nodes. The DOM side is a small node interface; the Windows build
// implements it on the platform's XML DOM (metalink_dom_win.cpp), the tests
// on a tree built in memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace metalink {

class Node;

// A list of nodes, walked from its beginning (the DOM's reset/nextNode).
class NodeList {
 public:
  virtual ~NodeList() = default;
  virtual void Reset() = 0;
  // The next node, or none at the end of the list.
  virtual std::unique_ptr<Node> NextNode() = 0;
  virtual long Length() = 0;
  // The node at a position counted from 0, or none.
  virtual std::unique_ptr<Node> Item(long index) = 0;
};

class Node {
 public:
  virtual ~Node() = default;
  virtual std::wstring Name() = 0;
  // none when the node has no child list.
  virtual std::unique_ptr<NodeList> ChildNodes() = 0;
  // The value of the attribute called name when it is text.
  virtual bool AttributeText(const wchar_t* name, std::wstring* value) = 0;
  // The node's typed value when that is text.
  virtual bool TypedText(std::wstring* text) = 0;
};

// Names of elements and the "type" values compare without regard to case.
bool EqualsNoCase(const std::wstring& a, const wchar_t* b);

// The first node of list (from its beginning) whose name equals name,
// ignoring case; none when the list ends.
std::unique_ptr<Node> FindChildByName(NodeList& list, const wchar_t* name);

// The text value of the node's attribute called name, or false.
bool GetAttributeText(Node& node, const wchar_t* name, std::wstring* value);

// What the walk takes from one file entry.
struct FileEntry {
  int32_t nFiles = 0;        // child nodes of "files", 0 while none was found
  bool bHasName = false;     // the entry has a "name" attribute with text
  std::wstring name;
  std::vector<std::wstring> urls;  // texts of the http and ftp "url" nodes, in order
};

// Walks document -> "metalink" -> "files" -> child at index (must be a
// "file") -> "resources" -> "url" nodes of type http or ftp. nFiles is set as
// soon as "files" is found. False when an element is missing, the index is
// outside the entries or the entry is not a "file"; an entry without usable
// urls is not a failure here (the caller judges the list).
bool ReadFileEntry(Node& document, int32_t index, FileEntry* entry);

// Outcome of the check of the raw document before it reaches the DOM.
enum class DocumentCheck {
  Ok,
  Declaration,  // a DOCTYPE, ENTITY or other markup declaration ("<!" outside comments/CDATA)
  Unreadable,   // an encoding the check cannot read, or not XML at all
};

// The DOM must never fetch or expand anything from outside the document.
// Its own switches for that are not honoured everywhere, so a document that
// carries any markup declaration is refused before it is loaded.
DocumentCheck CheckDocument(const unsigned char* data, size_t size);

// Mirror choice by response time. Record needs dwResponseTime (0 untried,
// 0xFFFFFFFF being tried, else milliseconds) and bFailed. Returns the index
// of the chosen record or -1: the first never-tried mirror (which is marked
// as being tried), else the fastest one that answered (the first of equally
// fast ones); failed ones and ones under trial are never taken.
template <class Record>
long PickMirror(std::vector<Record>& mirrors) {
  long chosen = -1;
  uint32_t best = 0xFFFFFFFFu;
  for (size_t i = 0; i < mirrors.size(); ++i) {
    Record& m = mirrors[i];
    if (m.bFailed || !(m.dwResponseTime < best)) continue;
    chosen = static_cast<long>(i);
    best = m.dwResponseTime;
    if (best == 0) {
      m.dwResponseTime = 0xFFFFFFFFu;
      break;
    }
  }
  return chosen;
}

}  // namespace metalink
