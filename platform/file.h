// Files through one small seam: the Windows build uses the real calls, the
// native build POSIX ones, so portable modules (archive reader, digest,
// resume record) run and get tested on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// File attributes, with the values Windows gives them.
constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeHidden = 0x2;
constexpr uint32_t kAttributeSystem = 0x4;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;
constexpr uint32_t kAttributeNormal = 0x80;

class File {
 public:
  enum class Access {
    Read,          // existing file, read only; others may read and write
    ReadBesideWriter,  // as Read, and others may delete or rename it: a
                       // reader that follows the file's writer
    ReadLocked,    // existing file, read only; others may read it, but not
                   // write, delete or rename it while it stays open
    ReadWrite,     // existing file or a new one; content kept
    CreateAlways,  // new empty file, replacing any old one
    CreateNew,     // new empty file, read and write; fails when anything is
                   // at the path (a link is not followed); others may read
                   // it, but not write, delete or rename it while it is open
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Returns a closed File on failure.
  static File Open(const std::wstring& path, Access access);
  // A new empty file with |attributes| (kAttribute*), write only and shared
  // with nobody, replacing an old file unless that one is read-only (the
  // owner's write bit stands for the attribute on POSIX, even for root).
  static File CreateWithAttributes(const std::wstring& path, uint32_t attributes);
  // The same, for a file in a folder of the caller's own that is to be
  // moved on through this handle: it can also rename the file and change
  // its access list (on Windows), and others may open it meanwhile.
  static File CreateMovable(const std::wstring& path, uint32_t attributes);

  // Takes over |handle| (a HANDLE on Windows, a descriptor here), which the
  // caller opened and now gives up.
  static File Adopt(intptr_t handle) { return File(handle); }

  // Another handle to this very file, read only and with a sequential
  // position of its own, so that readers on several threads do not move
  // each other's; others may read it, but not write it. Closed where the
  // system cannot give one (Windows XP).
  File ReopenForReading() const;

  bool IsOpen() const { return handle_ != kInvalid; }
  // The platform's handle (a HANDLE on Windows, a descriptor here), for code
  // that reads through it while this File keeps owning it.
  intptr_t native_handle() const { return handle_; }
  void Close();

  // Positioned I/O (ReadAt, WriteAt): the sequential position stays where
  // it was. *done gets the number of bytes moved; a read at or past the end
  // gives 0 and true.
  bool ReadAt(uint64_t offset, void* data, size_t size, size_t* done) const;
  // Reads up to |size| bytes at |offset|, short only where the file ends;
  // the sequential position moves (on Windows a seek and a plain read: two
  // cheap calls, where ReadAt's positioned read is a round trip to the
  // server under Wine). Not for a File that is also read sequentially.
  bool SeekAndRead(uint64_t offset, void* data, size_t size, size_t* done) const;
  // Write and WriteAt hand the system at most kLargestWrite bytes per call.
  // On the Linux kernels under Wine here a write of 2 MiB or more brings a
  // fresh 2 MiB page-cache page, whose first use is slow: 52 MB written in
  // 4 MiB pieces took 0.10 s, in 1 MiB pieces 0.009 s. Windows takes both
  // alike.
  static constexpr size_t kLargestWrite = size_t{1} << 20;
  bool WriteAt(uint64_t offset, const void* data, size_t size);
  // Sequential I/O from the current position.
  bool Read(void* data, size_t size, size_t* done);
  bool Write(const void* data, size_t size);
  bool Seek(uint64_t offset);

  bool GetSize(uint64_t* size) const;
  // Sets the end of the file (grows with zeros or cuts).
  bool SetSize(uint64_t size);
  // Times in Windows FILETIME units (100 ns since 1601-01-01 UTC); a time of
  // 0 leaves that one unchanged. POSIX keeps no settable creation time.
  bool SetTimes(uint64_t creation, uint64_t access, uint64_t write);
  bool SetWriteTime(uint64_t filetime) { return SetTimes(0, 0, filetime); }
  // Only a disk file can be positioned (not a pipe or a device).
  bool IsDiskFile() const;

 private:
  static constexpr intptr_t kInvalid = -1;
  explicit File(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kInvalid;
};

}  // namespace platform
