// Loading a Metalink document from a file through the platform's XML DOM
// (COM, CLSID_DOMDocument) and reading one file entry from it.
#pragma once

#include <stdint.h>

#include "download/metalink_walk.h"

enum class MetalinkLoad {
  Ok,            // the entry was read (its url list may still be empty)
  NoDom,         // COM or the DOM document object cannot be had
  Refused,       // the document carries a markup declaration or cannot be checked
  LoadFailed,    // the DOM did not load the document
  BadStructure,  // an element is missing, the index is outside the entries, not a "file"
};

// COM is initialised and uninitialised around the load on the calling
// thread. The file is left in place; the caller deletes it.
MetalinkLoad LoadMetalinkFile(const wchar_t* path, int32_t index, metalink::FileEntry* entry);
