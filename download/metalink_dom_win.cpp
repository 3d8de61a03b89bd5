// The node interface of the Metalink walk on the platform's XML DOM.
#include "download/metalink_dom.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <msxml2.h>

#include <string.h>
#include <wchar.h>

#include <utility>
#include <vector>

#include "platform/scoped_handle.h"

namespace {

// {2933BF90-7B36-11D2-B20E-00C04F983E60}
const CLSID kClsidDomDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF81-7B36-11D2-B20E-00C04F983E60}
const IID kIidDomDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF80-7B36-11D2-B20E-00C04F983E60}
const IID kIidDomNode = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// {2933BF95-7B36-11D2-B20E-00C04F983E60}: the second document interface, for setProperty.
const IID kIidDomDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// A document larger than this is not read for the declaration check; no
// Metalink document comes near it, and the DOM would need many times as much.
constexpr DWORD kMaxDocumentBytes = 64u << 20;

// Owns one COM reference and releases it in the destructor. It can be moved but not copied, so
// each reference has one owner and no AddRef is needed.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over the caller's reference without AddRef, so the caller must not release it as well.
  explicit ComPtr(T* p) : p_(p) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    // The swap hands the old pointer to the moved-from object, whose destructor releases it.
    std::swap(p_, o.p_);
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // For calls that return an interface through a pointer argument. Pass only an empty ComPtr: a
  // pointer already held would be overwritten without its Release.
  T** out() { return &p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(const wchar_t* text) : b_(SysAllocString(text)) {}
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(b_); }
  BSTR get() const { return b_; }
  BSTR* out() { return &b_; }
  // The length comes from the string's own prefix, so embedded null characters survive. A null
  // BSTR counts as the empty string.
  std::wstring text() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }

 private:
  BSTR b_ = nullptr;
};

class Variant {
 public:
  // Sets the type to VT_EMPTY, so the destructor's VariantClear is valid even when the call meant
  // to fill the value failed.
  Variant() { VariantInit(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&v_); }
  VARIANT* out() { return &v_; }
  // Does no conversion: a number, a date or VT_NULL gives false and leaves *text as it was. A null
  // string pointer under VT_BSTR is an empty text and gives true.
  bool Text(std::wstring* text) const {
    if (v_.vt != VT_BSTR) return false;
    *text = v_.bstrVal ? std::wstring(v_.bstrVal, SysStringLen(v_.bstrVal)) : std::wstring();
    return true;
  }

 private:
  VARIANT v_;
};

// Adapts a DOM node list to the walk's interface. list_ is never null, since ChildNodes checks it
// before constructing one. NextNode and Item are defined further down because they create DomNode
// objects, which need the complete class.
class DomNodeList final : public metalink::NodeList {
 public:
  explicit DomNodeList(ComPtr<IXMLDOMNodeList> list) : list_(std::move(list)) {}
  void Reset() override { list_->reset(); }
  std::unique_ptr<metalink::Node> NextNode() override;
  long Length() override {
    long n = 0;
    // A failed call reads as an empty list.
    return SUCCEEDED(list_->get_length(&n)) ? n : 0;
  }
  std::unique_ptr<metalink::Node> Item(long index) override;

 private:
  ComPtr<IXMLDOMNodeList> list_;
};

class DomNode final : public metalink::Node {
 public:
  // The node must not be null, as the methods use it unchecked; the code that creates a DomNode
  // tests the pointer first.
  explicit DomNode(ComPtr<IXMLDOMNode> node) : node_(std::move(node)) {}
  std::wstring Name() override {
    Bstr name;
    if (FAILED(node_->get_nodeName(name.out()))) return std::wstring();
    return name.text();
  }
  std::unique_ptr<metalink::NodeList> ChildNodes() override {
    ComPtr<IXMLDOMNodeList> list;
    // Compared with S_OK, not tested with SUCCEEDED: the DOM reports "nothing there" as S_FALSE,
    // which is a success code that comes with a null pointer.
    if (node_->get_childNodes(list.out()) != S_OK || !list) return nullptr;
    return std::unique_ptr<metalink::NodeList>(new DomNodeList(std::move(list)));
  }
  bool AttributeText(const wchar_t* name, std::wstring* value) override {
    ComPtr<IXMLDOMNamedNodeMap> attributes;
    if (node_->get_attributes(attributes.out()) != S_OK || !attributes) return false;
    ComPtr<IXMLDOMNode> attribute;
    Bstr key(name);
    // A missing attribute is S_FALSE with no node, so it ends here as false, and *value is not
    // touched.
    if (attributes->getNamedItem(key.get(), attribute.out()) != S_OK || !attribute) return false;
    Variant v;
    if (FAILED(attribute->get_nodeValue(v.out()))) return false;
    return v.Text(value);
  }
  bool TypedText(std::wstring* text) override {
    Variant v;
    if (FAILED(node_->get_nodeTypedValue(v.out()))) return false;
    return v.Text(text);
  }

 private:
  ComPtr<IXMLDOMNode> node_;
};

std::unique_ptr<metalink::Node> DomNodeList::NextNode() {
  ComPtr<IXMLDOMNode> node;
  // The end of the list arrives as S_FALSE and becomes the null pointer that stops the walk.
  if (list_->nextNode(node.out()) != S_OK || !node) return nullptr;
  return std::unique_ptr<metalink::Node>(new DomNode(std::move(node)));
}

std::unique_ptr<metalink::Node> DomNodeList::Item(long index) {
  ComPtr<IXMLDOMNode> node;
  if (list_->get_item(index, node.out()) != S_OK || !node) return nullptr;
  return std::unique_ptr<metalink::Node>(new DomNode(std::move(node)));
}

// Sharing only for reading keeps others from opening the file for writing while it is read.
bool ReadWholeFile(const wchar_t* path, std::vector<unsigned char>* data) {
  platform::ScopedKernelHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD high = 0;
  DWORD size = GetFileSize(file.get(), &high);
  // The high half has to be zero: a file of 4 GiB plus 10 bytes would otherwise pass as one of 10
  // bytes. Exactly 64 MiB (67108864 bytes) is still accepted.
  if (size == INVALID_FILE_SIZE || high != 0 || size > kMaxDocumentBytes) return false;
  data->resize(size);
  DWORD read = 0;
  // An empty file succeeds without a read. Otherwise a count below the size is a failure, so the
  // check never sees a truncated document.
  return size == 0 || (ReadFile(file.get(), data->data(), size, &read, nullptr) && read == size);
}

// Nothing from outside the document: no DTD, no external definitions or
// schemas, no validation, and a load that has finished when it returns.
void Harden(IXMLDOMDocument* document) {
  document->put_async(VARIANT_FALSE);
  document->put_validateOnParse(VARIANT_FALSE);
  document->put_resolveExternals(VARIANT_FALSE);
  ComPtr<IXMLDOMDocument2> second;
  // ProhibitDTD can only be set through this second interface. Where the query fails, loading goes
  // on without the property; CheckDocument has already refused documents with markup declarations.
  if (SUCCEEDED(document->QueryInterface(kIidDomDocument2, reinterpret_cast<void**>(second.out()))) && second) {
    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    Bstr prohibit(L"ProhibitDTD");
    second->setProperty(prohibit.get(), on);
  }
}

// A new DOM document from the platform's XML library in the system folder,
// by its own class factory. Through the registry the library would be found
// by whatever name and search order the class registration gives, and a DLL
// of that name planted beside the elevated program could be loaded instead.
bool CreateDocument(ComPtr<IXMLDOMDocument>* document) {
  // Runs once per process. The handle is never freed, because DOM objects run code inside the
  // library; a failed load is remembered too, and later calls return false.
  static HMODULE library = [] {
    wchar_t path[MAX_PATH];
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    // The appended name takes 11 characters plus the terminator, hence 12. The longest folder path
    // accepted is 247 characters, filling 259 of the 260. A folder too long for the buffer returns
    // the size needed, which this test rejects as well.
    if (n == 0 || n + 12 >= MAX_PATH) return HMODULE{};
    wcscat(path, L"\\msxml3.dll");
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }();
  if (!library) return false;
  using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(library, "DllGetClassObject")));
  ComPtr<IClassFactory> factory;
  if (!get || FAILED(get(kClsidDomDocument, IID_IClassFactory, reinterpret_cast<void**>(factory.out()))) ||
      !factory)
    return false;
  return SUCCEEDED(factory->CreateInstance(nullptr, kIidDomDocument,
                                           reinterpret_cast<void**>(document->out()))) &&
         *document;
}

// The document's bytes as the array the DOM's load takes: what the DOM
// parses is exactly what the declaration check passed.
bool LoadBytes(IXMLDOMDocument* document, const std::vector<unsigned char>& bytes) {
  // The cast cannot lose bits, since ReadWholeFile caps the size at 64 MiB.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!array) return false;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    return false;
  }
  if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
  // Must come before VariantClear, because an array that is still locked cannot be destroyed.
  SafeArrayUnaccessData(array);
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_ARRAY | VT_UI1;
  // From here the variant owns the array, and VariantClear frees it whether or not the load
  // succeeded.
  source.parray = array;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  HRESULT hr = document->load(source, &loaded);
  VariantClear(&source);
  // Both tests are needed: a document that does not parse gives S_FALSE, which passes SUCCEEDED,
  // with loaded set to false.
  return SUCCEEDED(hr) && loaded == VARIANT_TRUE;
}

// Kept apart from LoadMetalinkFile so that its ComPtr objects are destroyed on return, before COM
// is uninitialised.
MetalinkLoad LoadWithCom(const wchar_t* path, int32_t index, metalink::FileEntry* entry) {
  ComPtr<IXMLDOMDocument> document;
  if (!CreateDocument(&document)) return MetalinkLoad::NoDom;

  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(path, &bytes)) return MetalinkLoad::LoadFailed;
  if (metalink::CheckDocument(bytes.data(), bytes.size()) != metalink::DocumentCheck::Ok)
    return MetalinkLoad::Refused;

  // The settings affect only later loads, so they must precede LoadBytes.
  Harden(document.get());
  if (!LoadBytes(document.get(), bytes)) return MetalinkLoad::LoadFailed;

  ComPtr<IXMLDOMNode> root;
  // The walk starts at the document node itself and looks for "metalink" among its children.
  if (FAILED(document->QueryInterface(kIidDomNode, reinterpret_cast<void**>(root.out()))) || !root)
    return MetalinkLoad::LoadFailed;
  DomNode node(std::move(root));
  // With BadStructure the entry can still hold nFiles, which TakeMetalinkEntry copies even when
  // the entry is not usable.
  return metalink::ReadFileEntry(node, index, entry) ? MetalinkLoad::Ok : MetalinkLoad::BadStructure;
}

}  // namespace

MetalinkLoad LoadMetalinkFile(const wchar_t* path, int32_t index, metalink::FileEntry* entry) {
  *entry = metalink::FileEntry();
  // S_FALSE, for a thread already initialised, is also a success and needs its own CoUninitialize.
  // A failure, such as a thread in another apartment mode, must not be balanced, yet the load is
  // still tried.
  HRESULT init = CoInitialize(nullptr);
  MetalinkLoad result = LoadWithCom(path, index, entry);
  // Every COM object of the load is released by now.
  if (SUCCEEDED(init)) CoUninitialize();
  return result;
}
