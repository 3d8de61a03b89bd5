#include "package/extract.h"

#include <string>

#include "package/extract_fs.h"
#include "package/zip_reader.h"
#include "platform/fs.h"

namespace package {
namespace {

// The path buffers of the extraction hold 520 characters; paths from 260 on
// are beyond what the platform's file functions accept without a prefix.
constexpr size_t kTargetTextLimit = 518;
constexpr size_t kMaxPath = 260;

bool HasParentReference(const std::wstring& name) {
  // Refuses every name that could climb out of the target, and harmless
  // ones such as a..b.txt with them.
  return name.find(L"..") != std::wstring::npos;
}

// |prepared| is the directory made for the previous file entry: archives list
// a directory's files together, and preparing it again per file is the
// costliest step on some platforms.
void ExtractFileEntry(ZipArchiveReader* reader, int32_t index, const std::wstring& destination,
                      std::wstring* prepared) {
  size_t cut = destination.find_last_of(L"\\/");
  // The entry's directory may have no entry of its own.
  if (cut != std::wstring::npos) {
    std::wstring parent = destination.substr(0, cut);
    if (parent != *prepared) {
      prepared->clear();
      if (PrepareDirectory(parent)) *prepared = parent;
    }
  }
  if (platform::PathExists(destination)) {
    ClearReadOnly(destination);
    platform::RemoveFile(destination);  // nothing to delete otherwise
  }
  reader->ExtractEntry(index, destination.c_str());
  // The reader gives the file the entry's attributes; read-only ones would
  // block the next update.
  ClearReadOnly(destination);
}

}  // namespace

bool ExtractZipToDirectory(const wchar_t* archive_path, const wchar_t* target_dir) {
  if (archive_path == nullptr || target_dir == nullptr || *archive_path == L'\0' ||
      *target_dir == L'\0')
    return false;
  std::wstring target = target_dir;
  // A cut target would name another directory.
  if (target.size() > kTargetTextLimit) return false;

  ZipArchiveReader reader;
  if (reader.Open(archive_path) != ZipResult::Ok) return false;
  if (target.back() != TargetSeparator()) target += TargetSeparator();
  if (!PrepareDirectory(target)) {
    reader.Close();
    return false;
  }

  ZipEntryInfo info;
  if (reader.GetEntryInfo(-1, &info) != ZipResult::Ok) {
    reader.Close();
    return true;
  }
  const int32_t count = info.index;
  std::wstring prepared;
  for (int32_t index = 0; index < count; ++index) {
    if (reader.GetEntryInfo(index, &info) != ZipResult::Ok) continue;
    std::wstring name = EntryNameToRelativePath(info.name);
    if (HasParentReference(name)) continue;
    std::wstring destination = target + name;
    if (destination.size() >= kMaxPath) continue;
    if (info.attributes & kAttributeDirectory) {
      PrepareDirectory(destination);
      continue;
    }
    ExtractFileEntry(&reader, index, destination, &prepared);
  }
  reader.Close();
  return true;
}

}  // namespace package
