// Files through one small seam: the Windows build uses the real calls, the
// native build POSIX ones, so portable modules (archive reader, digest,
// resume record) run and get tested on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class File {
 public:
  enum class Access {
    Read,          // existing file, read only; others may read and write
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

  bool IsOpen() const { return handle_ != kInvalid; }
  // The platform's handle (a HANDLE on Windows, a descriptor here), for code
  // that reads through it while this File keeps owning it.
  intptr_t native_handle() const { return handle_; }
  void Close();

  // Positioned I/O: does not move the sequential position. *done gets the
  // number of bytes moved; a read at or past the end gives 0 and true.
  bool ReadAt(uint64_t offset, void* data, size_t size, size_t* done) const;
  bool WriteAt(uint64_t offset, const void* data, size_t size);
  // Sequential I/O from the current position.
  bool Read(void* data, size_t size, size_t* done);
  bool Write(const void* data, size_t size);
  bool Seek(uint64_t offset);

  bool GetSize(uint64_t* size) const;
  // Sets the end of the file (grows with zeros or cuts).
  bool SetSize(uint64_t size);
  // Last-write time in Windows FILETIME units (100 ns since 1601-01-01 UTC).
  bool SetWriteTime(uint64_t filetime);

 private:
  static constexpr intptr_t kInvalid = -1;
  explicit File(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kInvalid;
};

}  // namespace platform
