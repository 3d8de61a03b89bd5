// Where an archive entry goes below a target folder, and whether it may go
// there: the one rule that both the update's staging and `qbtool unzip`
// follow. The name is the reader's decoded text; the rule refuses what the
// reader could not decode, what CheckEntryName refuses, and a path the
// platform cannot reach.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "package/entry_name.h"
#include "package/zip_reader.h"

namespace package {

struct EntryPlace {
  // The path's folder levels and, for a file, its name: separators of
  // either kind, doubled ones and "." components dropped ("./" is how
  // bsdtar starts every name). Empty for the target itself.
  std::vector<std::wstring> components;
  // Archivers mark directories by a trailing separator; some leave the
  // attributes of a plain file on them (Python's zipfile, for one).
  bool directory = false;
};

// Fills |place| for the entry |info| describes; None when it may be
// unpacked, otherwise why not.
EntryNameFault PlaceEntry(const ZipEntryInfo& info, const EntryNameRules& rules,
                          EntryPlace* place);

// The components of |place| joined by |separator|, without a leading or
// trailing one.
std::wstring JoinPlace(const EntryPlace& place, size_t levels, wchar_t separator);
inline std::wstring JoinPlace(const EntryPlace& place, wchar_t separator) {
  return JoinPlace(place, place.components.size(), separator);
}

// The longest path the platform reaches, in characters with its
// terminator: paths from MAX_PATH on are handed over in the "\\?\" form
// (platform/long_path.h), whose four characters count too.
constexpr size_t kLongestPath = 32767 - 4;

// Whether |relative| below a folder of |base_chars| characters (a
// separator between) stays within kLongestPath.
bool FitsPathLimit(size_t base_chars, const std::wstring& relative);

}  // namespace package
