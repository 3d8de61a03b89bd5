// A delta package's patches, applied in the staging: the package's index
// (delta/delta_index.h) names each changed file's base and result, and its
// patch (delta/zstd_patch.h) turns the installed file into the new one. The
// results join the staged files, so the commit moves them in and the
// release checks judge them like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "install/install_fault.h"
#include "install/package_stage.h"
#include "package/entry_place.h"
#include "package/zip_reader.h"

// The folder ".qbdelta" is reserved (package/entry_name.h): of the names
// there, only the index and the patches, as the publisher spells them, are
// a delta's own entries.
enum class DeltaEntryKind {
  NotDelta,
  Index,
  Patch,  // *patch_number set
};
DeltaEntryKind ClassifyDeltaEntry(const package::EntryPlace& place, size_t* patch_number);

// Reads the index (plan->delta_index) and applies each patch it names to the file installed
// below |app_dir| (read through a handle that keeps writers out), into
// |staging|, and adds a file item for each result to |plan|. False, with
// |fault| set, for a damaged index or patch, a result other than the one
// named, or an installed file that is not the patch's base: *base_differs
// then tells the last, after which the full package may still install.
bool ApplyDeltaPatches(package::ZipArchiveReader* reader,
                       const std::string& installed_version, const std::wstring& app_dir,
                       const std::wstring& staging, StagePlan* plan, InstallFault* fault,
                       bool* base_differs);
