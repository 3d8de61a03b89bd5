// The few file and time services the ZIP reader needs. The Windows side makes
// the platform calls named in the reader's design (CreateFileW with its
// sharing modes, positioned ReadFile, GetFileType, SetFileTime, the time
// conversions); the POSIX side maps them for the native build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace package {

// Platform file attributes, as the reader reports them.
constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeHidden = 0x2;
constexpr uint32_t kAttributeSystem = 0x4;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;
constexpr uint32_t kAttributeNormal = 0x80;

// Archive positions are signed 32-bit values: archives stay below 2 GiB.
constexpr uint64_t kMaxArchivePosition = 0x7FFFFFFF;

// The archive: read access, shared for reading only. Every read names its
// position and its size; there is no file pointer to keep in step.
class ArchiveFile {
 public:
  ArchiveFile() = default;
  ~ArchiveFile() { Close(); }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  bool Open(const wchar_t* path);
  // Reads through a handle that someone else opened and keeps: Close()
  // leaves it open.
  bool Borrow(intptr_t handle);
  void Close();
  // Only a disk file can be positioned.
  bool CanPosition() const { return can_position_; }
  // False for a file of 2 GiB or more: its positions do not fit.
  bool GetSize(uint32_t* size) const;
  // Reads up to |size| bytes at |position|; |*got| below |size| means the
  // file ended there.
  bool ReadAt(uint64_t position, void* data, size_t size, size_t* got) const;
  // Reads exactly |size| bytes at |position|.
  bool ReadExactAt(uint64_t position, void* data, size_t size) const;

 private:
  // The platform's part: the length, and one positioned read.
  bool GetLength(uint64_t* length) const;
  bool ReadFromFile(uint64_t position, void* data, size_t size, size_t* got) const;

  intptr_t handle_ = -1;
  bool owned_ = false;
  bool can_position_ = false;
};

// An extracted file: write access, no sharing, replacing any old file, with
// the entry's attributes.
class DestinationFile {
 public:
  DestinationFile() = default;
  ~DestinationFile() { Close(); }
  DestinationFile(const DestinationFile&) = delete;
  DestinationFile& operator=(const DestinationFile&) = delete;

  bool Create(const wchar_t* path, uint32_t attributes);
  bool Write(const void* data, size_t size);
  bool IsDiskFile() const;
  // Times in FILETIME units; a time of 0 leaves that time unchanged.
  bool SetTimes(uint64_t creation, uint64_t access, uint64_t write);
  void Close();
  // Gives up the open handle without closing it (for a DeferredCloser).
  intptr_t Release();
  static void CloseHandleOf(intptr_t handle);

 private:
  intptr_t handle_ = -1;
};

// DOS date and time (as archivers store them) to FILETIME units, taken as
// UTC. False for a date or time that names no real moment (a month of 0).
bool DosDateTimeToFiletime(uint16_t dos_date, uint16_t dos_time, uint64_t* filetime);

// Seconds since 1970-01-01 UTC (0 or more) to FILETIME units, through the
// broken-down UTC calendar time.
bool UnixTimeToFiletime(uint32_t seconds, uint64_t* filetime);

}  // namespace package
