/*
 * Opens directories and files through NtCreateFile relative to a directory handle, so that a
 * lookup starts from a handle already held and takes one checked component at a time.
 * Subdirectories go through OpenDirectory, which opens first and then has IsPlainEntry compare the
 * open handle with the parent's listing; files are checked by their own attributes. Native status
 * codes become the thread's last error in Failed, and HeldFolderTree::Folder reads it to tell a
 * missing folder from a refused one. The tree keeps its handles in a map keyed by upper-cased
 * relative path, under one mutex, until they are released.
 */
#include "util/held_folder.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "util/native_calls.h"

namespace {

using NtCreateFileFn = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                        LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
using FileInformationFn = NTSTATUS(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
using QueryDirectoryFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, void*,
                                          ULONG, ULONG, BOOLEAN, UNICODE_STRING*, BOOLEAN);

// Class numbers for the native calls: 4 and 13 are set by DeleteOpen, 6 and 35 are queried on an
// open handle, and 37 selects the record layout of a directory listing. Each must go with the
// structure of its class.
constexpr ULONG kFileBasicInformation = 4;
constexpr ULONG kFileInternalInformation = 6;
constexpr ULONG kFileDispositionInformation = 13;
constexpr ULONG kFileAttributeTagInformation = 35;
constexpr ULONG kFileIdBothDirectoryInformation = 37;
// The top bit is set, so this is negative as an NTSTATUS and Failed would take the normal end of a
// listing for an error; List compares against it first.
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kObjectNameInvalid = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS kReparsePointRefused = static_cast<NTSTATUS>(0xC0000279);  // IO_REPARSE_TAG_NOT_HANDLED

// A zero in a time or in the attributes tells the file system to leave that value alone, which is
// why DeleteOpen can fill in the attributes only.
struct BasicInformation {
  LARGE_INTEGER creation, access, write, change;
  ULONG attributes;
};
struct AttributeTagInformation {
  ULONG attributes;
  ULONG reparse_tag;
};
// Entries are chained: next_entry_offset counts from the start of this entry and is 0 in the last
// one. The name runs on past the declared array for name_bytes bytes, without a terminator.
struct DirectoryEntry {  // FileIdBothDirectoryInformation, up to the name
  ULONG next_entry_offset;
  ULONG file_index;
  LARGE_INTEGER creation, access, write, change, end_of_file, allocation;
  ULONG attributes;
  ULONG name_bytes;
  ULONG ea_size;
  CCHAR short_name_length;
  WCHAR short_name[12];
  LARGE_INTEGER file_id;
  WCHAR name[1];
};

const FileInformationFn& QueryInformation() {
  static const auto query = NtdllFunction<FileInformationFn>("NtQueryInformationFile");
  return query;
}
const FileInformationFn& SetInformation() {
  static const auto set = NtdllFunction<FileInformationFn>("NtSetInformationFile");
  return set;
}

// Warnings and errors are negative and count as failures; success and informational codes do not,
// and leave the last error untouched.
bool Failed(NTSTATUS status) {
  if (status >= 0) return false;
  SetLastErrorFromStatus(status);
  return true;
}

// One component: not empty, no separator, no stream colon, no wildcard (the
// listing check below matches names by pattern), not "." or "..".
bool IsOneComponent(const std::wstring& name) {
  // 32767 characters are 65534 bytes, the most whole characters that a UNICODE_STRING's 16-bit
  // byte length can hold. Besides * and ?, the characters <, > and \" act as wildcards in native
  // listing patterns.
  if (name.empty() || name == L"." || name == L".." || name.size() > 32767) return false;
  return name.find_first_of(L"\\/:*?<>\"") == std::wstring::npos;
}

// NtCreateFile of |name| relative to |root| (null: |name| is a native full
// path), never following a reparse point at the last component.
NTSTATUS CreateRelative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share,
                        ULONG disposition, ULONG options, DWORD attributes,
                        PSECURITY_DESCRIPTOR security, HANDLE* out) {
  static const auto create = NtdllFunction<NtCreateFileFn>("NtCreateFile");
  *out = nullptr;
  if (!create) return kObjectNameInvalid;
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  // Full paths from HeldFolder::Open do not pass IsOneComponent, so the length is checked here
  // too. A longer name has a truncated Length above, and this returns before it is used.
  if (name.size() * sizeof(wchar_t) > 0xFFFE) return kObjectNameInvalid;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, security);
  IO_STATUS_BLOCK io = {};
  // Synchronous I/O needs SYNCHRONIZE on the handle; with both, the later queries and listings
  // have finished when they return, and their buffers can be read at once.
  return create(out, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share, disposition,
                options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
}

bool Query(HANDLE handle, ULONG information_class, void* out, ULONG size) {
  IO_STATUS_BLOCK io = {};
  return QueryInformation() &&
         !Failed(QueryInformation()(handle, &io, out, size, information_class));
}

// The handle needs FILE_READ_ATTRIBUTES, which is why OpenFile and OpenLink add it to whatever
// access they are given. The output is written on success only.
bool Attributes(HANDLE handle, DWORD* attributes) {
  AttributeTagInformation tag = {};
  if (!Query(handle, kFileAttributeTagInformation, &tag, sizeof(tag))) return false;
  *attributes = tag.attributes;
  return true;
}

// The id is unique within one volume only, so it is fit for comparison with an entry listed by the
// opened file's own parent.
bool FileId(HANDLE handle, LONGLONG* id) {
  LARGE_INTEGER value = {};
  if (!Query(handle, kFileInternalInformation, &value, sizeof(value))) return false;
  *id = value.QuadPart;
  return true;
}

// Whether the entry |name| of |parent| is |opened| itself and no reparse
// point. Asked for the open handle first; then the parent's listing, which
// is where Wine shows a host link to a directory that the open followed
// despite FILE_OPEN_REPARSE_POINT: the listed entry must not be a link and
// must have the opened one's file id (a name swapped back after the open
// shows another id). A handle of its own for the listing, because a
// directory handle keeps the pattern of its first listing.
bool IsPlainEntry(HANDLE parent, const std::wstring& name, HANDLE opened) {
  static const auto query = NtdllFunction<QueryDirectoryFn>("NtQueryDirectoryFile");
  DWORD attributes = 0;
  LONGLONG id = 0;
  if (!query || !Attributes(opened, &attributes) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !FileId(opened, &id))
    return false;
  HANDLE raw = nullptr;
  // An empty name relative to a handle reopens that same directory without a path lookup. Delete
  // sharing is granted because the parent may itself be held with DELETE access, and the open
  // would otherwise fail with a sharing violation.
  if (Failed(CreateRelative(parent, L"", FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                            FILE_DIRECTORY_FILE, 0, nullptr, &raw)))
    return false;
  platform::ScopedKernelHandle lister(raw);
  // One entry: a component has at most 255 characters.
  std::vector<LARGE_INTEGER> buffer((sizeof(DirectoryEntry) + 2 * 256) / sizeof(LARGE_INTEGER) + 1);
  UNICODE_STRING pattern;
  pattern.Buffer = const_cast<wchar_t*>(name.data());
  pattern.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  pattern.MaximumLength = pattern.Length;
  IO_STATUS_BLOCK io = {};
  // Asks for a single entry, with the name as pattern and the scan started afresh. A name that is
  // no longer in the listing makes the call fail, and the entry is refused.
  if (Failed(query(lister.get(), nullptr, nullptr, nullptr, &io, buffer.data(),
                   static_cast<ULONG>(buffer.size() * sizeof(LARGE_INTEGER)),
                   kFileIdBothDirectoryInformation, TRUE, &pattern, TRUE)))
    return false;
  const DirectoryEntry* entry = reinterpret_cast<const DirectoryEntry*>(buffer.data());
  if (entry->attributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  // A file system without file ids lists none.
  return entry->file_id.QuadPart == 0 || entry->file_id.QuadPart == id;
}

// Opens or makes the directory |name| below |parent| and checks that it is
// one (see IsPlainEntry).
HANDLE OpenDirectory(HANDLE parent, const std::wstring& name, bool for_delete, ULONG disposition,
                     PSECURITY_DESCRIPTOR security) {
  // Checked before the open because the native call would accept a name like a\b and walk through
  // a without a look at it.
  if (!IsOneComponent(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  HANDLE raw = nullptr;
  // FILE_LIST_DIRECTORY counts as read access and so brings the handle into share checking; with
  // attribute rights alone, withholding delete sharing would stop nobody. Asking for DELETE in
  // turn fails while another handle holds the folder without delete sharing, so a folder held by a
  // HeldFolderTree has to be released there first.
  const ACCESS_MASK access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                             READ_CONTROL | (for_delete ? DELETE : 0);
  // Without delete sharing: nobody renames or deletes it while it is held.
  if (Failed(CreateRelative(parent, name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                            FILE_DIRECTORY_FILE, FILE_ATTRIBUTE_DIRECTORY, security, &raw)))
    return nullptr;
  platform::ScopedKernelHandle folder(raw);
  // The check follows the open on purpose: the handle already keeps the name from being moved, so
  // what is found here stays true while it is held.
  if (!IsPlainEntry(parent, name, folder.get())) {
    // Whatever made the check fail, the caller gets this one error. It differs from a missing
    // name, so HeldFolderTree::Folder does not try to create a folder there.
    SetLastErrorFromStatus(kReparsePointRefused);
    return nullptr;
  }
  return folder.release();
}

// Folding happens in place and keeps the length. Lookups ignore case, so without it two spellings
// of one folder would be held twice, and releasing one would leave the other held.
std::wstring FoldCase(const std::wstring& text) {
  std::wstring folded = text;
  if (!folded.empty())
    CharUpperBuffW(&folded[0], static_cast<DWORD>(folded.size()));
  return folded;
}

}  // namespace

HeldFolder HeldFolder::Open(const std::wstring& path, bool for_delete) {
  std::wstring native;
  if (!NativePath(path.c_str(), &native)) return HeldFolder();
  while (native.size() > 1 && native.back() == L'\\' && native[native.size() - 2] != L':')
    native.pop_back();
  const size_t cut = native.rfind(L'\\');
  HANDLE raw = nullptr;
  // After the trimming only a volume's root still ends in a separator. |for_delete| has no effect
  // on it.
  if (cut + 1 == native.size()) {
    // A volume's root: no link, and no folder to be listed in.
    if (Failed(CreateRelative(nullptr, native, FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_DIRECTORY_FILE,
                              0, nullptr, &raw)))
      return HeldFolder();
    return HeldFolder(raw);
  }
  std::wstring parent_name = native.substr(0, cut);
  // For C:\Data the part before the cut is C:, which needs its separator back to name the root
  // directory.
  if (parent_name.back() == L':') parent_name += L'\\';
  // The parent is opened for the look at its listing only; it is not held.
  if (Failed(CreateRelative(nullptr, parent_name, FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                            FILE_DIRECTORY_FILE, 0, nullptr, &raw)))
    return HeldFolder();
  platform::ScopedKernelHandle parent(raw);
  return HeldFolder(OpenDirectory(parent.get(), native.substr(cut + 1), for_delete, FILE_OPEN,
                                  nullptr));
}

HeldFolder HeldFolder::OpenFolder(const std::wstring& name, bool for_delete) const {
  // A null root would make CreateRelative read |name| as a full native path, so a closed folder
  // must stop here.
  if (!handle_) return HeldFolder();
  return HeldFolder(OpenDirectory(handle_.get(), name, for_delete, FILE_OPEN, nullptr));
}

// FILE_CREATE makes and opens the folder in one step, so there is no moment at which it exists but
// is not held, and a folder someone else put there is never taken over.
HeldFolder HeldFolder::CreateFolder(const std::wstring& name, PSECURITY_DESCRIPTOR security) const {
  if (!handle_) return HeldFolder();
  return HeldFolder(OpenDirectory(handle_.get(), name, false, FILE_CREATE, security));
}

platform::ScopedKernelHandle HeldFolder::OpenFile(const std::wstring& name, ACCESS_MASK access,
                                                  ULONG share, ULONG disposition, DWORD attributes,
                                                  PSECURITY_DESCRIPTOR security) const {
  if (!handle_ || !IsOneComponent(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return platform::ScopedKernelHandle();
  }
  HANDLE raw = nullptr;
  // A directory at the name makes the open fail because of FILE_NON_DIRECTORY_FILE.
  // FILE_READ_ATTRIBUTES is for the check below, which comes after the open: a disposition that
  // overwrites would already have acted by then.
  if (Failed(CreateRelative(handle_.get(), name, access | FILE_READ_ATTRIBUTES, share, disposition,
                            FILE_NON_DIRECTORY_FILE, attributes, security, &raw)))
    return platform::ScopedKernelHandle();
  platform::ScopedKernelHandle file(raw);
  DWORD found = 0;
  // A new file is what this call made; an old one must not be a link.
  if (disposition != FILE_CREATE &&
      (!Attributes(file.get(), &found) || (found & FILE_ATTRIBUTE_REPARSE_POINT))) {
    SetLastErrorFromStatus(kReparsePointRefused);
    return platform::ScopedKernelHandle();
  }
  return file;
}

platform::ScopedKernelHandle HeldFolder::OpenToMove(const std::wstring& name, ACCESS_MASK access,
                                                    ULONG share) const {
  HANDLE raw = nullptr;
  if (!handle_ || !IsOneComponent(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return platform::ScopedKernelHandle();
  }
  // Failed is called for the last error it sets; |raw| starts null and is returned either way. A
  // link that is itself a directory entry does not open here, as directories are excluded;
  // OpenLink takes both kinds.
  Failed(CreateRelative(handle_.get(), name, access, share, FILE_OPEN, FILE_NON_DIRECTORY_FILE, 0,
                        nullptr, &raw));
  return platform::ScopedKernelHandle(raw);
}

platform::ScopedKernelHandle HeldFolder::OpenLink(const std::wstring& name,
                                                  ACCESS_MASK access) const {
  HANDLE raw = nullptr;
  if (!handle_ || !IsOneComponent(name) ||
      Failed(CreateRelative(handle_.get(), name, access | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0, 0, nullptr, &raw)))
    return platform::ScopedKernelHandle();
  platform::ScopedKernelHandle link(raw);
  DWORD found = 0;
  // Where the system followed the link after all (Wine does, for a host
  // link), the handle is its target's: not to be touched.
  if (!Attributes(link.get(), &found) || !(found & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetLastErrorFromStatus(kReparsePointRefused);
    return platform::ScopedKernelHandle();
  }
  return link;
}

bool HeldFolder::List(std::vector<Entry>* entries) const {
  static const auto query = NtdllFunction<QueryDirectoryFn>("NtQueryDirectoryFile");
  entries->clear();
  if (!handle_ || !query) return false;
  // Its own handle, so that each listing starts at the first entry.
  HANDLE raw = nullptr;
  // Delete sharing is needed where this folder was opened with |for_delete|, since the new handle
  // has to get along with that DELETE access.
  if (Failed(CreateRelative(handle_.get(), L"", FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                            FILE_DIRECTORY_FILE, 0, nullptr, &raw)))
    return false;
  platform::ScopedKernelHandle lister(raw);
  // 64 KB in eight-byte elements, 8192 of them, because the entries read from it hold 64-bit
  // fields and must be aligned for them.
  std::vector<LARGE_INTEGER> buffer(64 * 1024 / sizeof(LARGE_INTEGER));
  // Only the first call restarts the scan; each later one goes on after the last entry returned.
  // Restarting every time would never reach the end.
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io = {};
    const NTSTATUS status =
        query(lister.get(), nullptr, nullptr, nullptr, &io, buffer.data(),
              static_cast<ULONG>(buffer.size() * sizeof(LARGE_INTEGER)),
              kFileIdBothDirectoryInformation, FALSE, nullptr, first ? TRUE : FALSE);
    if (status == kNoMoreFiles) return true;
    // Entries gathered by earlier rounds stay in |entries|, so its content means nothing when the
    // result is false.
    if (Failed(status)) return false;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const DirectoryEntry* entry = reinterpret_cast<const DirectoryEntry*>(at);
      // The length is in bytes: 10 make a name of five characters. Links are listed like other
      // entries and can be told by FILE_ATTRIBUTE_REPARSE_POINT in their attributes.
      std::wstring name(entry->name, entry->name_bytes / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries->push_back({std::move(name), entry->attributes});
      if (entry->next_entry_offset == 0) break;
      at += entry->next_entry_offset;
    }
  }
}

namespace {

bool RenameIntoFolder(HANDLE file, const HeldFolder& folder, const std::wstring& name,
                      bool replace) {
  // A name with a separator in it could put the file somewhere other than directly in |folder|.
  if (!folder || !IsOneComponent(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return RenameOpenFileRelative(file, folder.get(), name, replace);
}

}  // namespace

bool RenameInto(HANDLE file, const HeldFolder& folder, const std::wstring& name) {
  return RenameIntoFolder(file, folder, name, false);
}

bool ReplaceInto(HANDLE file, const HeldFolder& folder, const std::wstring& name) {
  return RenameIntoFolder(file, folder, name, true);
}

bool DeleteOpen(HANDLE file) {
  if (!SetInformation()) return false;
  IO_STATUS_BLOCK io = {};
  BOOLEAN delete_file = TRUE;
  NTSTATUS status =
      SetInformation()(file, &io, &delete_file, sizeof(delete_file), kFileDispositionInformation);
  DWORD attributes = 0;
  // The flag is looked at only after a first attempt has failed, so the usual deletion costs one
  // call. A handle without FILE_READ_ATTRIBUTES fails the query, and the first status stands.
  if (status < 0 && Attributes(file, &attributes) && (attributes & FILE_ATTRIBUTE_READONLY)) {
    BasicInformation basic = {};
    // Read-only alone (0x01) would become 0, which means no change, so the normal flag (0x80) is
    // added: 0x01 gives 0x80, and read-only with archive (0x21) gives 0xA0.
    basic.attributes = (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) | FILE_ATTRIBUTE_NORMAL;
    if (!Failed(SetInformation()(file, &io, &basic, sizeof(basic), kFileBasicInformation)))
      status = SetInformation()(file, &io, &delete_file, sizeof(delete_file),
                                kFileDispositionInformation);
  }
  // Sets the last error again from the deletion itself, over anything a failed attribute change
  // left there.
  return !Failed(status);
}

// a\b\c gives a\b and c; c alone gives an empty folder and c. |folder| must not be the same string
// as |relative|, which is read again after |folder| is written.
void SplitRelative(const std::wstring& relative, std::wstring* folder, std::wstring* name) {
  const size_t cut = relative.rfind(L'\\');
  *folder = cut == std::wstring::npos ? std::wstring() : relative.substr(0, cut);
  *name = cut == std::wstring::npos ? relative : relative.substr(cut + 1);
}

// The pointer returned leads into the map, whose nodes do not move when others are added; it is
// good until Release, Reset or Close drops that folder.
const HeldFolder* HeldFolderTree::Folder(const std::wstring& relative, bool create,
                                         PSECURITY_DESCRIPTOR security) {
  if (relative.empty()) return root_ ? &root_ : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  const HeldFolder* parent = &root_;
  for (size_t start = 0;;) {
    // For a\b\c the rounds look up a, then a\b, then a\b\c, and each folder found or opened is the
    // parent for the next. An empty component, as in a\\b, is refused as an invalid name and not
    // created.
    const size_t cut = relative.find(L'\\', start);
    const std::wstring upto = relative.substr(0, cut);
    auto found = below_.find(FoldCase(upto));
    if (found == below_.end()) {
      const std::wstring name = relative.substr(start, cut == std::wstring::npos ? cut : cut - start);
      HeldFolder opened = parent->OpenFolder(name);
      // Only a name that is not there leads to creation; a link, a file or a folder that is in use
      // gives another error and ends the walk.
      if (!opened && create && GetLastError() == ERROR_FILE_NOT_FOUND)
        opened = parent->CreateFolder(name, security);
      // Folders opened earlier in this walk stay held, and a later call finds them in the map.
      if (!opened) return nullptr;
      found = below_.emplace(FoldCase(upto), std::move(opened)).first;
    }
    parent = &found->second;
    if (cut == std::wstring::npos) return parent;
    start = cut + 1;
  }
}

void HeldFolderTree::Release(const std::wstring& relative) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::wstring folded = FoldCase(relative);
  for (auto it = below_.begin(); it != below_.end();) {
    // The separator must follow the prefix: releasing data drops DATA and DATA\X but not DATABASE.
    // The size test comes first so that the character after the prefix exists.
    const bool inside = it->first == folded || (it->first.size() > folded.size() &&
                                                 it->first.compare(0, folded.size(), folded) == 0 &&
                                                 it->first[folded.size()] == L'\\');
    it = inside ? below_.erase(it) : std::next(it);
  }
}

const HeldFolder* HeldFolderTree::Create(const std::wstring& relative,
                                         PSECURITY_DESCRIPTOR security) {
  std::wstring parent_path, name;
  SplitRelative(relative, &parent_path, &name);
  // Folder locks the mutex itself, and a std::mutex cannot be locked twice by one thread, so the
  // lock here is taken only after it has returned. If two threads make the same folder,
  // FILE_CREATE lets one succeed.
  const HeldFolder* parent = Folder(parent_path);
  if (parent == nullptr) return nullptr;
  HeldFolder made = parent->CreateFolder(name, security);
  if (!made) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  HeldFolder& slot = below_[FoldCase(relative)];
  slot = std::move(made);
  return &slot;
}

void HeldFolderTree::Reset(HeldFolder root) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every pointer that Folder or Create gave out to a folder below the root ends here.
  below_.clear();
  root_ = std::move(root);
}

void HeldFolderTree::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  below_.clear();
  root_.Close();
}

// ERROR_DIRECTORY is what opening a plain file as a directory yields. Sharing violations and
// denied access are left out, since something is at the name then.
bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_DIRECTORY;
}
