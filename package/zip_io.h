// The two files the ZIP reader works with, over the platform's File: the
// archive (CreateFileW shared for reading, positioned reads, GetFileType on
// Windows) and an extracted file (CREATE_ALWAYS with the entry's attributes,
// SetFileTime).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/file.h"

namespace package {

using platform::kAttributeArchive;
using platform::kAttributeDirectory;
using platform::kAttributeHidden;
using platform::kAttributeNormal;
using platform::kAttributeReadOnly;
using platform::kAttributeSystem;

// Archive positions are signed 64-bit values, as the platform's are.
constexpr uint64_t kMaxArchivePosition = 0x7FFFFFFFFFFFFFFF;

// The archive: read access, shared for reading only. Every read names its
// position and its size; there is no file pointer to keep in step.
class ArchiveFile {
 public:
  ArchiveFile() = default;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  bool Open(const wchar_t* path);
  // Reads through a file that someone else opened and keeps: Close() leaves
  // it open.
  bool Borrow(const platform::File& file);
  void Close();
  // Only a disk file can be positioned.
  bool CanPosition() const { return can_position_; }
  bool GetSize(uint64_t* size) const;
  // Reads up to |size| bytes at |position|; |*got| below |size| means the
  // file ended there.
  bool ReadAt(uint64_t position, void* data, size_t size, size_t* got) const;
  // Reads exactly |size| bytes at |position|.
  bool ReadExactAt(uint64_t position, void* data, size_t size) const;

 private:
  bool Use(const platform::File* file);

  platform::File owned_;
  const platform::File* file_ = nullptr;
  bool can_position_ = false;
};

// An extracted file: write access, no sharing, replacing any old file, with
// the entry's attributes.
class DestinationFile {
 public:
  // |movable|: see platform::File::CreateMovable.
  bool Create(const wchar_t* path, uint32_t attributes, bool movable = false);
  // A file the caller made and opened for writing.
  void Adopt(platform::File file) { file_ = std::move(file); }
  bool Write(const void* data, size_t size) { return file_.Write(data, size); }
  bool IsDiskFile() const { return file_.IsDiskFile(); }
  // Times in FILETIME units; a time of 0 leaves that time unchanged.
  bool SetTimes(uint64_t creation, uint64_t access, uint64_t write) {
    return file_.SetTimes(creation, access, write);
  }
  void Close() { file_.Close(); }
  // Gives up the open file without closing it (for a DeferredCloser).
  platform::File Release() { return std::move(file_); }

 private:
  platform::File file_;
};

}  // namespace package
