#include "package/entry_place.h"

namespace package {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

EntryNameFault PlaceEntry(const ZipEntryInfo& info, const EntryNameRules& rules,
                          EntryPlace* place) {
  place->components.clear();
  place->directory = false;
  if (info.name_status == ZipNameStatus::InvalidUtf8) return EntryNameFault::InvalidUtf8;
  if (info.name_status == ZipNameStatus::Cut) return EntryNameFault::NameTooLong;
  EntryNameFault fault = CheckEntryName(info.name, rules);
  if (fault != EntryNameFault::None) return fault;
  std::wstring component;
  for (const wchar_t* p = info.name;; ++p) {
    if (*p == L'\0' || IsSeparator(*p)) {
      if (!component.empty() && component != L".") place->components.push_back(component);
      component.clear();
      if (*p == L'\0') break;
    } else {
      component += *p;
    }
  }
  const std::wstring name = info.name;
  place->directory = (info.attributes & kAttributeDirectory) != 0 || IsSeparator(name.back());
  if (!place->directory && place->components.empty()) return EntryNameFault::NoFileName;
  return EntryNameFault::None;
}

std::wstring JoinPlace(const EntryPlace& place, size_t levels, wchar_t separator) {
  std::wstring out;
  for (size_t i = 0; i < levels && i < place.components.size(); ++i) {
    if (i > 0) out += separator;
    out += place.components[i];
  }
  return out;
}

bool FitsPathLimit(size_t base_chars, const std::wstring& relative) {
  return base_chars + 1 + relative.size() < kLongestPath;
}

}  // namespace package
