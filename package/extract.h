// Unpacking an archive into a directory of one's own (`qbtool unzip`, the
// benchmarks): every entry that may be unpacked is, the others are named.
// Where an entry goes and whether it may go there is package/entry_place.h,
// the rule the update's staging follows too.
#pragma once

#include <cstdint>
#include <functional>

#include "package/entry_name.h"

namespace package {

// What became of one entry of the archive.
enum class EntryOutcome {
  Written,      // a file entry, written whole
  Directory,    // a directory entry, the directory is there
  Unreadable,   // headers that cannot be read, contradict each other or
                // overlap another entry's data; nothing touched
  RefusedName,  // the name fails CheckEntryName; nothing touched
  TooLong,      // the destination is beyond the platform's path limit
  RefusedLink,  // the destination's path goes through a link, a reparse
                // point or a file; nothing created
  Failed,       // creating, reading or writing failed; a partly written
                // file may stay
};

struct EntryReport {
  int32_t index;
  const wchar_t* name;     // empty for an unreadable entry
  EntryOutcome outcome;
  EntryNameFault name_fault;  // for RefusedName
};

struct ExtractOptions {
  EntryNameRules names;
  // When set, told of every entry, in archive order. A written file may
  // still be closing then; every file is closed when the extraction
  // returns.
  std::function<void(const EntryReport&)> on_entry;
};

// Unpacks every entry of the archive below |target_dir|, creating the
// directory first. True when the archive opened, the directory was prepared
// and the archive's declared size fits its volume's free space; what happens
// to a single entry does not change the result (|options.on_entry| hears
// of it). Entries whose names could climb out of the directory or name
// something else than a file on Windows are skipped, and so are entries
// whose path goes through a link.
bool ExtractZipToDirectory(const wchar_t* archive_path, const wchar_t* target_dir,
                           const ExtractOptions& options);
bool ExtractZipToDirectory(const wchar_t* archive_path, const wchar_t* target_dir);

const char* EntryOutcomeText(EntryOutcome outcome);

}  // namespace package
