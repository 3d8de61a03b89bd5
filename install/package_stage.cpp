#include "install/package_stage.h"

#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/parallel.h"
#include "package/entry_name.h"
#include "platform/fs.h"
#include "util/file_util.h"

namespace {

constexpr uint64_t kCluster = 4096;
constexpr uint64_t kMargin = uint64_t{1} << 20;

// The name as a path of its components: separators of either kind, doubled
// ones and "." components dropped. Empty when a component holds a control
// character, which no file name on Windows may hold.
std::wstring CleanPath(const wchar_t* name) {
  std::wstring out, component;
  for (const wchar_t* p = name;; ++p) {
    if (*p == L'\\' || *p == L'/' || *p == L'\0') {
      if (!component.empty() && component != L".") out += (out.empty() ? L"" : L"\\") + component;
      component.clear();
      if (*p == L'\0') break;
    } else if (*p < 0x20) {
      return std::wstring();
    } else {
      component += *p;
    }
  }
  return out;
}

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
      data.nFileSizeHigh != 0 || data.nFileSizeLow != item.size) {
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
    package::EntryNameFault name_fault = package::CheckEntryName(info.name, rules);
    if (name_fault != package::EntryNameFault::None) {
      fault->reason = std::string("name refused: ") + package::EntryNameFaultText(name_fault);
      return false;
    }
    StagePlan::Item item;
    item.index = index;
    item.path = CleanPath(info.name);
    // Archivers mark directories by a trailing separator; some leave the
    // attributes of a plain file on them (Python's zipfile, for one).
    const size_t length = wcslen(info.name);
    item.directory = (info.attributes & package::kAttributeDirectory) != 0 ||
                     (length > 0 && (info.name[length - 1] == L'/' || info.name[length - 1] == L'\\'));
    item.size = static_cast<uint32_t>(info.uncompressed_size);
    if (item.path.empty()) {
      if (item.directory) continue;  // "./": the target itself
      fault->reason = "name refused: no file name or a control character";
      return false;
    }
    // Base, separator, name and terminator within the platform's limit.
    if (longest_base + 1 + item.path.size() >= kPathChars) {
      fault->reason = "path too long";
      return false;
    }
    if (!item.directory) plan->bytes_needed += (item.size + kCluster - 1) / kCluster * kCluster;
    plan->bytes_needed += kCluster;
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
