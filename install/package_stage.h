// Unpacking the verified package into a staging folder: every entry is
// checked and written before anything of the application is touched, and
// one entry that fails fails the whole package.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "install/install_fault.h"
#include "package/zip_reader.h"
#include "platform/file.h"

struct StagePlan {
  struct Item {
    int32_t index;
    std::wstring path;  // clean relative path, '\\'-separated
    bool directory;
    uint64_t size;      // declared uncompressed size
  };
  std::vector<Item> items;  // archive order; of two equal names the later wins
  // A delta's own entries (install/package_patches.h), which are not
  // unpacked as files: its index, -1 when there is none, and its patches
  // by number.
  int32_t delta_index = -1;
  std::map<size_t, int32_t> delta_patches;
  // What the delta's index removes, clean relative paths as above.
  std::vector<std::wstring> removed_files;
  std::vector<std::wstring> removed_directories;
  // What staging needs on the volume: the declared sizes in whole clusters,
  // a cluster per name, and a margin for the file system's own records.
  uint64_t bytes_needed = 0;
};

// Reads the central directory: there must be entries, and every one must be
// describable, be placed by package/entry_place.h (a name that stays inside
// the application and is not reserved) and fit the path limit below the
// longest of |bases| (the folders it will be written to).
bool PlanStaging(package::ZipArchiveReader* reader, const std::vector<std::wstring>& bases,
                 StagePlan* plan, InstallFault* fault);

// Staged files left open from their making, by folded relative path, each
// able to rename itself and change its access list: the commit moves them
// through these handles instead of opening them again (under Wine every
// open and close waits on the server). At most kMostHeldStagedFiles, so that
// a package of many files does not run the process out of handles; the
// others are closed and opened again by the commit.
using HeldStagedFiles = std::map<std::wstring, platform::File>;
constexpr size_t kMostHeldStagedFiles = 1024;

// Writes every item of the package below |staging|, one thread for each of
// |sources| (handles to the package, each with a position of its own): under
// Wine each file's creation and close wait on the server, and the data of
// one goes while another waits. An entry that does not unpack whole, or
// whose length differs from its declared size, stops it. |held| (when not
// null) receives the staged files left open.
bool StageEntries(const std::vector<const platform::File*>& sources, const StagePlan& plan,
                  const std::wstring& staging, InstallFault* fault, HeldStagedFiles* held);

// Names as Windows compares them: two names that differ only in the case of
// their letters are one file.
std::wstring FoldCase(const std::wstring& name);
