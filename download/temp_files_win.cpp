#include "download/temp_files.h"

#include <windows.h>

#include <string.h>
#include <wchar.h>

#include <utility>
#include <vector>

#include "download/download.h"
#include "download/engine_text.h"
#include "download/temp_folder_record.h"
#include "platform/scoped_handle.h"
#include "util/paths.h"
#include "util/private_dir.h"

namespace temp_files {
namespace {

struct Entry {
  std::wstring path;
  platform::File file;  // open while kept; closed while a download has it
};

// One area per process: the updater does one run, on its main thread. What
// an owner did not remove goes when the process ends normally.
struct Area {
  platform::ScopedKernelHandle folder;
  wchar_t folder_path[kPathChars] = {};  // made by JoinPath
  unsigned next_name = 0;
  std::vector<Entry> entries;

  ~Area() { Clear(); }
  void Clear() {
    for (Entry& e : entries) {
      e.file.Close();
      DeleteFileW(e.path.c_str());
    }
    entries.clear();
    if (!folder) return;
    folder.reset();
    if (RemoveDirectoryW(folder_path)) ForgetFolder(folder_path);
    folder_path[0] = L'\0';
  }
};

Area& TheArea() {
  static Area area;
  return area;
}

HANDLE AsHandle(const platform::File& file) { return reinterpret_cast<HANDLE>(file.native_handle()); }

Entry* Find(const wchar_t* path) {
  for (Entry& e : TheArea().entries)
    if (_wcsicmp(e.path.c_str(), path) == 0) return &e;
  return nullptr;
}

bool OpenFolder(Area& area) {
  if (area.folder) return true;
  wchar_t temp[kPathBufferChars];
  DWORD n = GetTempPathW(kPathBufferChars, temp);
  if (n == 0 || n >= kPathBufferChars) return false;
  area.folder.reset(CreateAndOpenRandomPrivateDirectory(temp, area.folder_path));
  area.next_name = 0;
  // Recorded before anything goes in, so that a start after a kill finds it.
  if (area.folder) RecordFolder(area.folder.get(), area.folder_path);
  return static_cast<bool>(area.folder);
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool Create(wchar_t* path, platform::File* file) {
  Area& area = TheArea();
  if (!OpenFolder(area)) return false;
  wchar_t name[32];
  wsprintfW(name, L"download-%u.tmp", ++area.next_name);
  wchar_t full[kPathChars];
  // The caller's buffer holds kPathBufferChars: a longer path would be cut.
  if (!JoinPath(full, area.folder_path, name) || wcslen(full) >= kPathBufferChars) return false;
  platform::File made = platform::File::Open(full, platform::File::Access::CreateNew);
  if (!made.IsOpen()) return false;
  area.entries.push_back(Entry{full, platform::File()});
  download_internal::CopyCut(path, kPathBufferChars, full);
  *file = std::move(made);
  return true;
}

bool Keep(const wchar_t* path, platform::File file) {
  Entry* entry = Find(path);
  if (!entry || !file.IsOpen()) return false;
  // The writer's handle goes for one that only reads and still keeps every
  // writer out: the package's readers open it by path for reading, which a
  // handle with write access would refuse. The folder admits no one else,
  // and the file must be the very one that was written.
  BY_HANDLE_FILE_INFORMATION written, reopened;
  if (!GetFileInformationByHandle(AsHandle(file), &written)) return false;
  file.Close();
  platform::File reader = platform::File::Open(path, platform::File::Access::ReadLocked);
  if (!reader.IsOpen() || !GetFileInformationByHandle(AsHandle(reader), &reopened) ||
      !SameFile(written, reopened) || (reopened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  entry->file = std::move(reader);
  return true;
}

void Discard(const wchar_t* path, platform::File file) {
  file.Close();
  Area& area = TheArea();
  for (size_t i = 0; i < area.entries.size(); ++i) {
    if (_wcsicmp(area.entries[i].path.c_str(), path) != 0) continue;
    area.entries[i].file.Close();
    DeleteFileW(area.entries[i].path.c_str());
    area.entries.erase(area.entries.begin() + static_cast<ptrdiff_t>(i));
    return;
  }
}

const platform::File* Handle(const wchar_t* path) {
  Entry* entry = Find(path);
  return entry && entry->file.IsOpen() ? &entry->file : nullptr;
}

bool Read(const wchar_t* path, size_t maxBytes, std::string* bytes) {
  const platform::File* file = Handle(path);
  uint64_t size = 0;
  if (!file || !file->GetSize(&size) || size > maxBytes) return false;
  std::string data(static_cast<size_t>(size), '\0');
  size_t got = 0;
  if (size && (!file->ReadAt(0, &data[0], data.size(), &got) || got != data.size())) return false;
  *bytes = std::move(data);
  return true;
}

void RemoveAll() { TheArea().Clear(); }

}  // namespace temp_files
