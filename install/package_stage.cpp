#include "install/package_stage.h"

#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/parallel.h"
#include "install/package_patches.h"
#include "package/entry_place.h"
#include "platform/fs.h"

namespace {

constexpr uint64_t kCluster = 4096;
constexpr uint64_t kMargin = uint64_t{1} << 20;

const char* ExtractFaultText(package::ZipResult result) {
  switch (result) {
    case package::ZipResult::CannotOpen: return "the staged file cannot be created";
    case package::ZipResult::WriteFailed:
      return "data damaged, of another length than declared, or not writable";
    case package::ZipResult::Corrupt: return "headers inconsistent or method unsupported";
    default: return "cannot be unpacked";
  }
}

// The staged file's data on the disk before the commit renames it into the
// application: after a power cut the renames may survive where data still
// in the cache would not. Through the staging's handle when it is held.
bool FlushStaged(const std::wstring& path, const platform::File* held) {
  if (held != nullptr && held->IsOpen())
    return FlushFileBuffers(reinterpret_cast<HANDLE>(held->native_handle())) != FALSE;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file) != FALSE;
  CloseHandle(file);
  return flushed;
}

// Writes one file item, left open in |*held| when that is given; |again|
// when an earlier entry of the same name was written already, which the
// reader may have made read-only.
bool StageFile(package::ZipArchiveReader* reader, const StagePlan::Item& item,
               const std::wstring& staging, bool again, InstallFault* fault,
               platform::File* held) {
  const std::wstring path = staging + L"\\" + item.path;
  fault->path = item.path;
  if (again) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  package::ZipResult result = held != nullptr
                                  ? reader->ExtractEntryHeld(item.index, path.c_str(), held)
                                  : reader->ExtractEntry(item.index, path.c_str());
  if (result != package::ZipResult::Ok) {
    fault->reason = ExtractFaultText(result);
    // A write that fails on a full volume is no sign of damaged data.
    uint64_t free_bytes = 0;
    if ((result == package::ZipResult::WriteFailed || result == package::ZipResult::CannotOpen) &&
        platform::FreeDiskSpace(staging, &free_bytes) && free_bytes < uint64_t{item.size} + kCluster) {
      char text[120];
      snprintf(text, sizeof(text), "the disk is full: %lu bytes needed for it, %llu free",
               static_cast<unsigned long>(item.size), static_cast<unsigned long long>(free_bytes));
      fault->reason = text;
    }
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      ((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow) != item.size) {
    fault->reason = "unpacked length differs from the declared size";
    return false;
  }
  // A read-only file would block the next update.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), data.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (!FlushStaged(path, held)) {
    fault->reason = "the staged file cannot be flushed to the disk";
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
  // The folders first, one thread: then the files can go in any order.
  std::set<std::wstring> folders;
  for (const StagePlan::Item& item : plan.items) {
    const std::wstring path = staging + L"\\" + item.path;
    const std::wstring folder = item.directory ? path : path.substr(0, path.find_last_of(L'\\'));
    if (!folders.insert(folder).second) continue;
    if (!platform::MakeDirectories(folder)) {
      fault->path = item.path;
      fault->reason = "the staged directory cannot be created";
      return false;
    }
  }
  // Entries of one name (case folded) stay together, in archive order, so
  // that the later one replaces the earlier as it would one after another.
  std::vector<std::vector<const StagePlan::Item*>> files;
  std::map<std::wstring, size_t> by_name;
  for (const StagePlan::Item& item : plan.items) {
    if (item.directory) continue;
    auto placed = by_name.emplace(FoldCase(item.path), files.size());
    if (placed.second) files.emplace_back();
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
  // The handles of the first files handed out stay open; an earlier entry
  // of the same name is closed before the later one replaces it.
  std::vector<platform::File> kept(held != nullptr ? std::min(files.size(), kMostHeldStagedFiles) : 0);
  auto stage = [&](unsigned worker, size_t index) {
    platform::File* slot = index < kept.size() ? &kept[index] : nullptr;
    for (const StagePlan::Item* item : files[index]) {
      if (slot != nullptr) slot->Close();
      if (!StageFile(&readers[worker], *item, staging, item != files[index].front(), &faults[index],
                     slot))
        return false;
    }
    return true;
  };
  const size_t failed = base::RunInParallel(files.size(), threads, stage);
  if (failed < files.size()) {
    *fault = faults[failed];
    return false;
  }
  for (size_t index = 0; index < kept.size(); ++index)
    if (kept[index].IsOpen()) (*held)[FoldCase(files[index].front()->path)] = std::move(kept[index]);
  fault->path.clear();
  return true;
}
