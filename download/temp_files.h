// The temporary files of a run: the downloaded manifest and package.
//
// They live in one private folder per process under the user's temporary
// directory: a random name from the system's generator, created new in the
// same step as it is opened, with an access list for administrators and
// SYSTEM only, and held open so that it cannot be moved or replaced. Every
// file in it is created new (nothing that is already there is taken over,
// no link is followed) and stays open without write or delete sharing, so no
// other process plants, swaps or rewrites one while the run uses it; the
// file's contents are read through that handle, never by opening the path
// again. RemoveTempFiles deletes every file and the folder.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/file.h"

namespace temp_files {

// A new, empty file in the folder (made on first use); path receives its
// full path (260 characters) and file the open handle, which the caller
// hands back with Keep or Discard.
bool Create(wchar_t* path, platform::File* file);
// Takes back the handle of a file made by Create, once its writing is done,
// and keeps the file open for reading, others still kept from writing it.
// False (the file then stays to be discarded) when it cannot be reopened as
// the same file.
bool Keep(const wchar_t* path, platform::File file);
// Closes and deletes a file made by Create (with or without its handle).
void Discard(const wchar_t* path, platform::File file = platform::File());

// The open handle of a kept file, or none for any other path.
const platform::File* Handle(const wchar_t* path);
// The whole file read through its handle; false when it is not a kept file
// or is longer than maxBytes.
bool Read(const wchar_t* path, size_t maxBytes, std::string* bytes);

// Deletes every file made here and the folder. The next Create starts a new
// folder. A process that ends normally does this on its way out as well.
void RemoveAll();

// RemoveAll when the owner's scope ends (the update run, a tool command).
class Scope {
 public:
  Scope() = default;
  ~Scope() { RemoveAll(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace temp_files
