#include "package/extract.h"

#include <set>
#include <string>
#include <vector>

#include "package/entry_place.h"
#include "package/zip_reader.h"
#include "platform/fs.h"

namespace package {
namespace {

// A cut target would name another directory.
constexpr size_t kTargetTextLimit = kLongestPath - 1;

enum class FolderResult { Ready, Link, Failed };

// Makes an entry's folders below the target one level at a time. A level
// that is a link or a reparse point is never entered (a "plugins" junction
// to another folder would let the package write there), and the finished
// folder is resolved by handle and must be the one its name says, which
// also catches links the attributes do not show.
class TargetFolders {
 public:
  // |target| ends in a separator and exists.
  bool Open(const std::wstring& target) {
    target_ = target;
    return platform::ResolvePath(target, &resolved_target_);
  }

  FolderResult Prepare(const std::vector<std::wstring>& components, size_t levels) {
    std::wstring relative;
    for (size_t i = 0; i < levels; ++i) {
      if (i > 0) relative += platform::PathSeparator();
      relative += components[i];
    }
    // Archives list a folder's files together: prepare each folder once.
    if (relative == prepared_) return FolderResult::Ready;
    std::wstring path = target_;
    for (size_t i = 0; i < levels; ++i) {
      if (i > 0) path += platform::PathSeparator();
      path += components[i];
      platform::PathKind kind = platform::InspectPath(path);
      if (kind == platform::PathKind::Missing) {
        if (platform::MakeDirectory(path)) {
          kind = platform::PathKind::Directory;
          made_.insert(path);
        } else {
          kind = platform::InspectPath(path);  // made meanwhile by someone else: look again
        }
      }
      if (kind == platform::PathKind::Link) return FolderResult::Link;
      if (kind != platform::PathKind::Directory) return FolderResult::Failed;
    }
    std::wstring resolved;
    if (levels == 0) {
      resolved = resolved_target_;
    } else {
      if (!platform::ResolvePath(path, &resolved)) return FolderResult::Failed;
      if (!platform::SameResolvedPath(resolved,
                                      resolved_target_ + platform::PathSeparator() + relative))
        return FolderResult::Link;
    }
    prepared_ = relative;
    resolved_folder_ = resolved;
    made_here_ = levels > 0 && made_.count(path) > 0;
    return FolderResult::Ready;
  }

  // The resolved path of the folder Prepare made ready last.
  const std::wstring& resolved_folder() const { return resolved_folder_; }
  // Whether this extraction made that folder: all that is in it, it put there.
  bool made_here() const { return made_here_; }

 private:
  std::wstring target_;
  std::wstring resolved_target_;
  std::wstring prepared_ = std::wstring(1, L'\0');  // nothing prepared yet
  std::wstring resolved_folder_;
  std::set<std::wstring> made_;
  bool made_here_ = false;
};

EntryOutcome FromFolderResult(FolderResult result) {
  return result == FolderResult::Link ? EntryOutcome::RefusedLink : EntryOutcome::Failed;
}

// Makes way for a new file at |destination|: nothing there, or a plain file
// that resolves to |resolved| (then deleted). Written stands for "clear".
EntryOutcome ClearDestination(const std::wstring& destination, const std::wstring& resolved) {
  std::wstring existing;
  switch (platform::InspectPath(destination)) {
    case platform::PathKind::Link:
      return EntryOutcome::RefusedLink;  // deleting it is harmless, writing through it is not
    case platform::PathKind::Directory:
      return EntryOutcome::Failed;
    case platform::PathKind::File:
      // Wine shows a link to a file with plain attributes; its resolved
      // path tells.
      if (!platform::ResolvePath(destination, &existing)) return EntryOutcome::Failed;
      if (!platform::SameResolvedPath(existing, resolved)) return EntryOutcome::RefusedLink;
      platform::ClearReadOnly(destination);
      platform::RemoveFile(destination);  // a hard link loses this name only
      break;
    case platform::PathKind::Missing:
      break;
  }
  return EntryOutcome::Written;
}

// |resolved| is where the destination must resolve to when it exists; in a
// folder this extraction made (|fresh|) only an earlier entry of the same
// name can stand there, and the creation itself tells.
EntryOutcome ExtractFileEntry(ZipArchiveReader* reader, const ZipEntryInfo& info,
                              const std::wstring& destination, const std::wstring& resolved,
                              bool fresh, DeferredCloser* closer) {
  ZipResult result = ZipResult::CannotOpen;
  if (fresh) result = reader->ExtractEntry(info.index, destination.c_str(), closer);
  if (result == ZipResult::CannotOpen) {
    closer->WaitFor(destination);  // an earlier entry of the same name
    EntryOutcome clear = ClearDestination(destination, resolved);
    if (clear != EntryOutcome::Written) return clear;
    result = reader->ExtractEntry(info.index, destination.c_str(), closer);
  }
  // The reader gives the file the entry's attributes; read-only ones would
  // block the next update. Others need no call (under Wine each one opens
  // the file again).
  if (info.attributes & kAttributeReadOnly) platform::ClearReadOnly(destination);
  return result == ZipResult::Ok ? EntryOutcome::Written : EntryOutcome::Failed;
}

EntryOutcome ExtractOne(ZipArchiveReader* reader, const ZipEntryInfo& info,
                        const std::wstring& target, const ExtractOptions& options,
                        TargetFolders* folders, DeferredCloser* closer, EntryNameFault* fault) {
  EntryPlace place;
  *fault = PlaceEntry(info, options.names, &place);
  if (*fault != EntryNameFault::None) return EntryOutcome::RefusedName;
  const std::wstring name = JoinPlace(place, platform::PathSeparator());
  if (!FitsPathLimit(target.size(), name)) return EntryOutcome::TooLong;
  const std::vector<std::wstring>& components = place.components;
  if (place.directory) {
    FolderResult made = folders->Prepare(components, components.size());
    return made == FolderResult::Ready ? EntryOutcome::Directory : FromFolderResult(made);
  }
  // The entry's folder may have no entry of its own.
  FolderResult made = folders->Prepare(components, components.size() - 1);
  if (made != FolderResult::Ready) return FromFolderResult(made);
  const std::wstring resolved =
      folders->resolved_folder() + platform::PathSeparator() + components.back();
  return ExtractFileEntry(reader, info, target + name, resolved, folders->made_here(), closer);
}

// The archive's declared content must fit where it goes: a bomb declares
// what it will write (the reader writes no entry past its declared size).
bool FitsFreeSpace(const ZipArchiveReader& reader, const std::wstring& target) {
  uint64_t free_bytes = 0;
  if (!platform::FreeDiskSpace(target, &free_bytes)) return false;
  return reader.declared_size() <= free_bytes;
}

}  // namespace

bool ExtractZipToDirectory(const wchar_t* archive_path, const wchar_t* target_dir,
                           const ExtractOptions& options) {
  if (archive_path == nullptr || target_dir == nullptr || *archive_path == L'\0' ||
      *target_dir == L'\0')
    return false;
  std::wstring target = target_dir;
  if (target.size() > kTargetTextLimit) return false;

  ZipArchiveReader reader;
  if (reader.Open(archive_path) != ZipResult::Ok) return false;
  if (target.back() != platform::PathSeparator()) target += platform::PathSeparator();
  TargetFolders folders;
  if (!platform::MakeDirectories(target, platform::DirectoryCreation::ShellPrepared) ||
      !folders.Open(target) || !FitsFreeSpace(reader, target)) {
    reader.Close();
    return false;
  }

  ZipEntryInfo info;
  if (reader.GetEntryInfo(-1, &info) != ZipResult::Ok) {
    reader.Close();
    return true;
  }
  const int32_t count = info.index;
  DeferredCloser closer;
  for (int32_t index = 0; index < count; ++index) {
    EntryReport report = {index, L"", EntryOutcome::Unreadable, EntryNameFault::None};
    wchar_t unreadable_name[kZipNameLength];
    if (reader.GetEntryName(index, unreadable_name) == ZipResult::Ok) report.name = unreadable_name;
    if (reader.GetEntryInfo(index, &info) == ZipResult::Ok) {
      report.name = info.name;
      report.outcome =
          ExtractOne(&reader, info, target, options, &folders, &closer, &report.name_fault);
    }
    if (options.on_entry) options.on_entry(report);
  }
  closer.Drain();
  reader.Close();
  return true;
}

bool ExtractZipToDirectory(const wchar_t* archive_path, const wchar_t* target_dir) {
  return ExtractZipToDirectory(archive_path, target_dir, ExtractOptions());
}

const char* EntryOutcomeText(EntryOutcome outcome) {
  switch (outcome) {
    case EntryOutcome::Written: return "written";
    case EntryOutcome::Directory: return "directory";
    case EntryOutcome::Unreadable: return "unreadable entry";
    case EntryOutcome::RefusedName: return "refused name";
    case EntryOutcome::TooLong: return "path too long";
    case EntryOutcome::RefusedLink: return "path through a link";
    case EntryOutcome::Failed: return "failed";
  }
  return "unknown";
}

}  // namespace package
