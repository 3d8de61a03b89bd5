#include "install/package_patches.h"

#include <windows.h>

#include <algorithm>
#include <set>
#include <vector>

#include "delta/delta_index.h"
#include "delta/file_apply.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace {

constexpr wchar_t kDeltaFolder[] = L".QBDELTA";  // folded

// One of the delta's own entries, unpacked into the staging's delta folder
// and read back whole; none may be larger than |largest|. |info| receives
// what the central directory says of it.
bool ReadDeltaEntry(package::ZipArchiveReader* reader, int32_t index, const std::wstring& path,
                    uint64_t largest, std::string* bytes, package::ZipEntryInfo* info) {
  if (reader->GetEntryInfo(index, info) != package::ZipResult::Ok ||
      info->uncompressed_size > largest)
    return false;
  if (reader->ExtractEntry(index, path.c_str()) != package::ZipResult::Ok) return false;
  platform::File file = platform::File::Open(path, platform::File::Access::ReadLocked);
  uint64_t size = 0;
  return file.IsOpen() && file.GetSize(&size) && size == info->uncompressed_size &&
         delta::ReadWhole(file, size, bytes);
}

// An index's path, through the rule every entry name goes through; false
// with *why set when it is refused.
bool PlaceIndexPath(const std::string& path, std::wstring* relative, bool* directory,
                    std::string* why) {
  package::EntryNameRules rules;
  rules.refuse_reserved_folders = true;
  package::ZipEntryInfo info = {};
  const std::wstring name = platform::Utf8ToWide(path);
  if (name.empty() || name.size() >= package::kZipNameLength || platform::WideToUtf8(name) != path) {
    *why = "not UTF-8";
    return false;
  }
  name.copy(info.name, name.size());
  package::EntryPlace place;
  if (package::PlaceEntry(info, rules, &place) != package::EntryNameFault::None ||
      place.components.empty()) {
    *why = "refused";
    return false;
  }
  *relative = package::JoinPlace(place, L'\\');
  *directory = place.directory;
  return true;
}

// The index's removals into |plan|. A removal may free a name for a staged
// item of the other kind (a file that becomes a directory, or the reverse),
// but never take one away: nothing staged may be removed, nor lie below a
// removed directory.
bool PlanRemovals(const delta::DeltaIndex& index, StagePlan* plan, InstallFault* fault) {
  std::set<std::wstring> staged, staged_dirs, removed_dirs, removed;
  for (const StagePlan::Item& item : plan->items)
    (item.directory ? staged_dirs : staged).insert(FoldCase(item.path));
  for (const std::string& path : index.removed) {
    std::wstring relative;
    bool directory = false;
    std::string why;
    if (!PlaceIndexPath(path, &relative, &directory, &why)) {
      fault->path = platform::Utf8ToWide(path);
      fault->reason = "a removed name is " + why;
      return false;
    }
    const std::wstring folded = FoldCase(relative);
    if ((directory ? staged_dirs : staged).count(folded) || !removed.insert(folded).second) {
      fault->path = relative;
      fault->reason = "the package has this name and removes it, or removes it twice";
      return false;
    }
    if (directory) removed_dirs.insert(folded);
    (directory ? plan->removed_directories : plan->removed_files).push_back(relative);
  }
  for (const StagePlan::Item& item : plan->items) {
    const std::wstring path = FoldCase(item.path);
    for (size_t cut = path.find(L'\\'); cut != std::wstring::npos; cut = path.find(L'\\', cut + 1)) {
      if (removed_dirs.count(path.substr(0, cut))) {
        fault->path = item.path;
        fault->reason = "the package has this name in a directory it removes";
        return false;
      }
    }
  }
  // Children before their parents, so that each goes once it is empty.
  std::stable_sort(plan->removed_directories.begin(), plan->removed_directories.end(),
                   [](const std::wstring& a, const std::wstring& b) {
                     return std::count(a.begin(), a.end(), L'\\') > std::count(b.begin(), b.end(), L'\\');
                   });
  return true;
}

}  // namespace

DeltaEntryKind ClassifyDeltaEntry(const package::EntryPlace& place, size_t* patch_number) {
  if (place.components.empty() || FoldCase(place.components[0]) != kDeltaFolder)
    return DeltaEntryKind::NotDelta;
  if (place.directory || place.components.size() != 2) return DeltaEntryKind::NotDelta;
  const std::wstring& name = place.components[1];
  if (name == L"index") return DeltaEntryKind::Index;
  // The publisher's own spelling only: "N.zst", N in decimal without
  // leading zeros, as delta::PatchEntryName writes it.
  const std::wstring suffix = L".zst";
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return DeltaEntryKind::NotDelta;
  const std::wstring digits = name.substr(0, name.size() - suffix.size());
  if (digits.size() > 9 || (digits.size() > 1 && digits[0] == L'0')) return DeltaEntryKind::NotDelta;
  size_t n = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return DeltaEntryKind::NotDelta;
    n = n * 10 + static_cast<size_t>(c - L'0');
  }
  *patch_number = n;
  return DeltaEntryKind::Patch;
}

bool ApplyDeltaPatches(package::ZipArchiveReader* reader,
                       const std::string& installed_version, const std::wstring& app_dir,
                       const std::wstring& staging, StagePlan* plan, InstallFault* fault,
                       bool* base_differs) {
  *base_differs = false;
  auto fail = [&](const std::wstring& path, const std::string& reason) {
    fault->path = path;
    fault->reason = reason;
    return false;
  };
  const std::wstring work = staging + L"\\.qbdelta";
  if (!platform::MakeDirectories(work)) return fail(L".qbdelta", "the delta's folder cannot be made");
  std::string text, error;
  delta::DeltaIndex index;
  package::ZipEntryInfo index_info;
  if (!ReadDeltaEntry(reader, plan->delta_index, work + L"\\index", delta::kLargestIndex, &text,
                      &index_info))
    return fail(L".qbdelta/index", "the delta's index cannot be unpacked");
  if (!delta::ParseDeltaIndex(text, &index, &error)) return fail(L".qbdelta/index", error);
  if (index.base_version != installed_version)
    return fail(L".qbdelta/index", "made from " + index.base_version + ", not from the installed " +
                                       installed_version);
  if (plan->delta_patches.size() != index.patches.size())
    return fail(L".qbdelta/index", "the patches and the index disagree");

  std::set<std::wstring> staged;
  for (const StagePlan::Item& item : plan->items) staged.insert(FoldCase(item.path));
  for (size_t n = 0; n < index.patches.size(); ++n) {
    const delta::FilePatch& patch = index.patches[n];
    auto found = plan->delta_patches.find(n);
    if (found == plan->delta_patches.end())
      return fail(L".qbdelta/index", "the patches and the index disagree");
    std::wstring relative;
    bool directory = false;
    std::string why = "refused";
    if (!PlaceIndexPath(patch.path, &relative, &directory, &why) || directory)
      return fail(platform::Utf8ToWide(patch.path), "a patched file's name is " + why);
    if (!staged.insert(FoldCase(relative)).second)
      return fail(relative, "the package has this file both whole and as a patch");

    std::string patch_bytes;
    package::ZipEntryInfo patch_info;
    if (!ReadDeltaEntry(reader, found->second, work + L"\\" + std::to_wstring(n) + L".zst",
                        delta::kLargestPatchedFile, &patch_bytes, &patch_info))
      return fail(relative, "its patch cannot be unpacked");
    const std::wstring target = staging + L"\\" + relative;
    if (!platform::MakeDirectories(target.substr(0, target.rfind(L'\\'))))
      return fail(relative, "the staged directory cannot be created");
    // The patch entry carries the new file's times, as a whole entry does.
    delta::FileTimes times;
    times.creation = patch_info.creation_time;
    times.access = patch_info.access_time;
    times.write = patch_info.write_time;
    delta::PatchOutcome patch_outcome;
    const delta::FileApplyOutcome outcome = delta::ApplyFilePatch(
        app_dir + L"\\" + relative, patch, patch_bytes, target, times, &patch_outcome);
    if (outcome != delta::FileApplyOutcome::Applied) {
      *base_differs = outcome == delta::FileApplyOutcome::BaseDiffers;
      return fail(relative, delta::FileApplyText(outcome, patch_outcome));
    }
    StagePlan::Item item;
    item.index = found->second;
    item.path = relative;
    item.directory = false;
    item.size = patch.result_size;
    plan->items.push_back(item);
  }
  return PlanRemovals(index, plan, fault);
}
