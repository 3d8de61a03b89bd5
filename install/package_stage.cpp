#include "install/package_stage.h"

#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/parallel.h"
#include "install/package_patches.h"
#include "install/staged_flush.h"
#include "package/entry_place.h"
#include "platform/fs.h"
#include "util/held_folder.h"

namespace {

constexpr uint64_t kCluster = 4096;
constexpr uint64_t kMargin = uint64_t{1} << 20;
// Threads that flush the staged files while the staging writes on.
constexpr unsigned kFlushThreads = 4;

const char* ExtractFaultText(package::ZipResult result) {
  switch (result) {
    case package::ZipResult::CannotOpen: return "the staged file cannot be created";
    case package::ZipResult::WriteFailed:
      return "data damaged, of another length than declared, or not writable";
    case package::ZipResult::Corrupt: return "headers inconsistent or method unsupported";
    default: return "cannot be unpacked";
  }
}

// The access a staged file is made with: written, then renamed into the
// application and given its access list there through the same handle.
constexpr ACCESS_MASK kStagedFileAccess = GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;

// The message for a staged file that cannot be written: a full volume is no
// sign of damaged data.
std::string WriteFaultText(package::ZipResult result, const std::wstring& staging, uint64_t size) {
  uint64_t free_bytes = 0;
  if ((result == package::ZipResult::WriteFailed || result == package::ZipResult::CannotOpen) &&
      platform::FreeDiskSpace(staging, &free_bytes) && free_bytes < size + kCluster) {
    char text[120];
    snprintf(text, sizeof(text), "the disk is full: %lu bytes needed for it, %llu free",
             static_cast<unsigned long>(size), static_cast<unsigned long long>(free_bytes));
    return text;
  }
  return ExtractFaultText(result);
}

// Writes one file item into |*file|: made in |folder| (the staging's held
// folder of the item) when it is not open yet, written again from its start
// when an earlier entry of the same name went there first. Everything goes
// through the handle: under Wine each lookup of a path costs a walk of all
// its components, and the folder stays held, so no name on the way can
// change under the staging. Not read-only, whatever the entry says: a
// read-only file would block the next update.
bool StageFile(package::ZipArchiveReader* reader, const StagePlan::Item& item,
               const HeldFolder& folder, const std::wstring& staging, InstallFault* fault,
               platform::File* file) {
  fault->path = item.path;
  package::ZipEntryInfo info;
  package::ZipResult result = reader->GetEntryInfo(item.index, &info);
  if (result == package::ZipResult::Ok) {
    if (file->IsOpen()) {
      if (!file->SetSize(0) || !file->Seek(0)) result = package::ZipResult::WriteFailed;
    } else {
      std::wstring parent, name;
      SplitRelative(item.path, &parent, &name);
      const DWORD attributes =
          info.attributes & ~DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY};
      *file = platform::File::Adopt(reinterpret_cast<intptr_t>(
          folder.OpenFile(name, kStagedFileAccess,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_CREATE,
                          attributes)
              .release()));
      if (!file->IsOpen()) result = package::ZipResult::CannotOpen;
    }
  }
  if (result == package::ZipResult::Ok) result = reader->ExtractEntryInto(item.index, file);
  if (result != package::ZipResult::Ok) {
    fault->reason = WriteFaultText(result, staging, item.size);
    return false;
  }
  uint64_t size = 0;
  if (!file->GetSize(&size) || size != item.size) {
    fault->reason = "unpacked length differs from the declared size";
    return false;
  }
  return true;
}

}  // namespace

std::wstring FoldCase(const std::wstring& name) {
  std::wstring folded = name;
  if (!folded.empty()) CharUpperBuffW(&folded[0], static_cast<DWORD>(folded.size()));
  return folded;
}

bool PlanStaging(package::ZipArchiveReader* reader, const std::vector<std::wstring>& bases,
                 StagePlan* plan, InstallFault* fault) {
  size_t longest_base = 0;
  for (const std::wstring& base : bases) longest_base = std::max(longest_base, base.size());
  package::ZipEntryInfo info;
  if (reader->GetEntryInfo(-1, &info) != package::ZipResult::Ok) return false;
  const int32_t count = info.index;
  // A package of nothing is a mistake of its publisher's (or an answer
  // that is no package), not a release: installing it would record an
  // update that never came.
  if (count == 0) {
    fault->path.clear();
    fault->reason = "the package holds no entries";
    return false;
  }
  package::EntryNameRules rules;
  rules.refuse_reserved_folders = true;
  plan->items.clear();
  plan->bytes_needed = kMargin;
  for (int32_t index = 0; index < count; ++index) {
    if (reader->GetEntryInfo(index, &info) != package::ZipResult::Ok) {
      wchar_t name[package::kZipNameLength];
      fault->path = reader->GetEntryName(index, name) == package::ZipResult::Ok
                        ? std::wstring(name)
                        : L"#" + std::to_wstring(index);
      fault->reason = "entry header damaged or method unsupported";
      return false;
    }
    fault->path = info.name;
    package::EntryPlace place;
    package::EntryNameFault name_fault = package::PlaceEntry(info, rules, &place);
    size_t patch_number = 0;
    DeltaEntryKind delta_kind = DeltaEntryKind::NotDelta;
    if (name_fault == package::EntryNameFault::ReservedFolder) {
      // A delta's own entries lie in a reserved folder, the one exception.
      package::EntryNameRules anywhere = rules;
      anywhere.refuse_reserved_folders = false;
      if (package::PlaceEntry(info, anywhere, &place) == package::EntryNameFault::None) {
        delta_kind = ClassifyDeltaEntry(place, &patch_number);
        if (delta_kind != DeltaEntryKind::NotDelta) name_fault = package::EntryNameFault::None;
      }
    }
    if (name_fault != package::EntryNameFault::None) {
      fault->reason = std::string("name refused: ") + package::EntryNameFaultText(name_fault);
      return false;
    }
    if (place.components.empty()) continue;  // "./": the target itself
    switch (delta_kind) {
      case DeltaEntryKind::NotDelta:
        break;
      case DeltaEntryKind::Index:
        if (plan->delta_index >= 0) {
          fault->reason = "the delta's index twice";
          return false;
        }
        plan->delta_index = index;
        continue;
      case DeltaEntryKind::Patch:
        if (!plan->delta_patches.emplace(patch_number, index).second) {
          fault->reason = "a patch twice";
          return false;
        }
        continue;
    }
    StagePlan::Item item;
    item.index = index;
    item.path = package::JoinPlace(place, L'\\');
    item.directory = place.directory;
    item.size = item.directory ? 0 : info.uncompressed_size;
    if (!package::FitsPathLimit(longest_base, item.path)) {
      fault->reason = "path too long";
      return false;
    }
    // 64-bit sizes come from the archive: a sum that would wrap stays at
    // the most, which no volume has free.
    const uint64_t clusters = item.size / kCluster + (item.size % kCluster != 0) + 1;
    plan->bytes_needed = clusters > (UINT64_MAX - plan->bytes_needed) / kCluster
                             ? UINT64_MAX
                             : plan->bytes_needed + clusters * kCluster;
    plan->items.push_back(item);
  }
  fault->path.clear();
  return true;
}

bool StageEntries(const std::vector<const platform::File*>& sources, const StagePlan& plan,
                  const std::wstring& staging, InstallFault* fault, HeldStagedFiles* held) {
  // The staging folder and every folder in it stay held while the files
  // are made in them. The folders first, one thread: then the files can go
  // in any order.
  HeldFolderTree tree(HeldFolder::Open(staging));
  if (!tree) {
    *fault = {L"", "the staging folder cannot be held"};
    return false;
  }
  // Entries of one name (case folded) stay together, in archive order, so
  // that the later one replaces the earlier as it would one after another.
  std::vector<std::vector<const StagePlan::Item*>> files;
  std::vector<const HeldFolder*> folders;  // of each name
  std::map<std::wstring, size_t> by_name;
  for (const StagePlan::Item& item : plan.items) {
    std::wstring parent = item.path, name;
    if (!item.directory) SplitRelative(item.path, &parent, &name);
    const HeldFolder* folder = tree.Folder(parent, true);
    if (folder == nullptr) {
      *fault = {item.path, "the staged directory cannot be created"};
      return false;
    }
    if (item.directory) continue;
    auto placed = by_name.emplace(FoldCase(item.path), files.size());
    if (placed.second) {
      files.emplace_back();
      folders.push_back(folder);
    }
    files[placed.first->second].push_back(&item);
  }
  // A reader of its own for each thread.
  const unsigned threads = static_cast<unsigned>(sources.size());
  std::vector<package::ZipArchiveReader> readers(threads);
  for (unsigned worker = 0; worker < threads && !files.empty(); ++worker) {
    if (readers[worker].Open(*sources[worker]) != package::ZipResult::Ok) {
      *fault = {files.front().front()->path, "cannot be unpacked"};
      return false;
    }
  }
  std::vector<InstallFault> faults(files.size());
  // The handles of the first files handed out stay open for the commit.
  std::vector<platform::File> kept(held != nullptr ? std::min(files.size(), kMostHeldStagedFiles) : 0);
  // Each staged file's data is on the disk before the commit renames it in:
  // after a power cut the renames may survive where data still in the cache
  // would not. Declared after |kept|, so that its flushes end first.
  StagedFlush flush(kFlushThreads);
  auto stage = [&](unsigned worker, size_t index) {
    platform::File own;
    platform::File* file = index < kept.size() ? &kept[index] : &own;
    for (const StagePlan::Item* item : files[index]) {
      if (!StageFile(&readers[worker], *item, *folders[index], staging, &faults[index], file))
        return false;
    }
    const HANDLE written = reinterpret_cast<HANDLE>(file->native_handle());
    flush.Add(index, written, std::move(own));
    return true;
  };
  size_t failed = base::RunInParallel(files.size(), threads, stage);
  const size_t not_flushed = flush.Finish();
  if (not_flushed < failed) {
    failed = not_flushed;
    faults[failed] = {files[failed].front()->path, "the staged file cannot be flushed to the disk"};
  }
  if (failed < files.size()) {
    *fault = faults[failed];
    return false;
  }
  for (size_t index = 0; index < kept.size(); ++index)
    if (kept[index].IsOpen()) (*held)[FoldCase(files[index].front()->path)] = std::move(kept[index]);
  fault->path.clear();
  return true;
}
