// The check an archive entry's name must pass before anything is created for
// it. The same rules hold on every platform: a package is built on one system
// and unpacked on Windows, so a name that Windows would take as something
// other than a plain file below the target is refused everywhere.
#pragma once

namespace package {

// Why a name is refused; None for a name that may be unpacked.
enum class EntryNameFault {
  None,
  Empty,               // no name at all
  ParentReference,     // ".." anywhere, also in harmless names such as a..b.txt
  Absolute,            // begins with a separator
  DrivePrefix,         // "C:..." (a drive, or a drive-relative path)
  Colon,               // ':' elsewhere: an alternate data stream on NTFS
  DeviceName,          // CON, NUL, COM1, LPT1.txt ... in any component
  TrailingDotOrSpace,  // Windows drops them, so "a." and "a " name "a"
  ForbiddenCharacter,  // < > " | ? * or a control character: no file on
                       // Windows may hold one
  ReservedFolder,      // under "User Data", ".update" or ".qbdelta" of the application
  // Set by PlaceEntry (package/entry_place.h) from what the reader says of
  // the name, and of a file entry that names no file:
  InvalidUtf8,         // flagged as UTF-8 but not UTF-8
  NameTooLong,         // longer than the reader's name field holds
  NoFileName,          // a file entry whose name is only "." or separators
};

struct EntryNameRules {
  // Set when the entries land in the application directory (directly or
  // through a staging folder that is moved there): its "User Data" belongs
  // to the user and ".update" to the updater, not to the publisher.
  bool refuse_reserved_folders = false;
};

// Checks |name| (either separator; a directory entry may end in one), as
// decoded text.
EntryNameFault CheckEntryName(const wchar_t* name, const EntryNameRules& rules);

// A short lower-case text for logs and reports ("device name", ...).
const char* EntryNameFaultText(EntryNameFault fault);

}  // namespace package
