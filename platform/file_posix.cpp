/*
 * Every way of opening ends in a File that owns one descriptor, or in a closed File when any step
 * fails, so callers test IsOpen before use. Read, Write and Seek share the descriptor's position.
 * ReadAt, SeekAndRead and WriteAt pass their own offset to pread or pwrite and leave that position
 * alone. Except for Close and ReopenForReading, the methods use handle_ unchecked and need an open
 * File.
 */
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/codepage.h"
#include "platform/filetime.h"

namespace platform {
namespace {

// Zero means "leave this time as it is", which futimens understands as UTIME_OMIT. Otherwise the
// leftover 100 ns units become nanoseconds: one unit past the Unix epoch gives 0 s and 100 ns, and
// the largest rest, 9999999, gives 999999900, still below a full second.
struct timespec ToTimespec(uint64_t filetime) {
  struct timespec ts;
  if (filetime == 0) {
    ts.tv_sec = 0;
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  int64_t secs = 0, rest = 0;
  FiletimeToUnix(filetime, &secs, &rest);
  ts.tv_sec = static_cast<time_t>(secs);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

}  // namespace

File File::Open(const std::wstring& path, Access access) {
  int flags = O_RDONLY;
  if (access == Access::ReadWrite) flags = O_RDWR | O_CREAT;
  if (access == Access::CreateAlways) flags = O_RDWR | O_CREAT | O_TRUNC;
  // O_EXCL makes the open fail when anything stands at the name, even a dangling link.
  if (access == Access::CreateNew) flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  int fd = ::open(WideToUtf8(path).c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return File();
  struct stat st;
  // A read-only open of a directory succeeds on POSIX, so the type has to be asked of the
  // descriptor.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // Windows refuses directories too
    ::close(fd);
    return File();
  }
  return File(fd);
}

File File::CreateWithAttributes(const std::wstring& path, uint32_t attributes) {
  std::string native = WideToUtf8(path);
  // CREATE_ALWAYS refuses to replace a read-only file.
  struct stat st;
  // Root may write to a file without write bits, so open alone would not refuse it.
  if (lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
    return File();
  mode_t mode = (attributes & kAttributeReadOnly) ? 0444 : 0666;
  // The mode counts only for a file made here. With 0444 this descriptor can still write; later
  // opens are what the mode restricts.
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  return fd < 0 ? File() : File(fd);
}

// rename needs no special right on an open descriptor, so a plain create is enough.
File File::CreateMovable(const std::wstring& path, uint32_t attributes) {
  return CreateWithAttributes(path, attributes);
}

File File::ReopenForReading() const {
  if (!IsOpen()) return File();
  // Opening through /proc gives a new open file with its own position and read access; dup would
  // share both with this one.
  const std::string self = "/proc/self/fd/" + std::to_string(handle_);
  int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  return fd < 0 ? File() : File(fd);
}

void File::Close() {
  // handle_ is reset before the close, so a second Close does nothing.
  if (IsOpen()) ::close(static_cast<int>(std::exchange(handle_, kInvalid)));
}

bool File::ReadAt(uint64_t offset, void* data, size_t size, size_t* done) const {
  ssize_t got = ::pread(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
  *done = got > 0 ? static_cast<size_t>(got) : 0;
  return got >= 0;
}

// With 60 bytes left and 100 asked for, this gives true and 60. After an error, done still counts
// the bytes already read.
bool File::SeekAndRead(uint64_t offset, void* data, size_t size, size_t* done) const {
  // A read here may stop short before the end; ReadFile on a disk file
  // does not, so go on until the end.
  size_t total = 0;
  char* p = static_cast<char*>(data);
  while (total < size) {
    ssize_t n = ::pread(static_cast<int>(handle_), p + total, size - total,
                        static_cast<off_t>(offset + total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *done = total;
      return false;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  *done = total;
  return true;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = ::pwrite(static_cast<int>(handle_), p, std::min(size, kLargestWrite),
                           static_cast<off_t>(offset));
    // A short write goes on with the rest; a write of 0 bytes must end the loop or it would never
    // finish.
    if (put <= 0) return false;
    p += put;
    offset += static_cast<uint64_t>(put);
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool File::Read(void* data, size_t size, size_t* done) {
  ssize_t got = ::read(static_cast<int>(handle_), data, size);
  *done = got > 0 ? static_cast<size_t>(got) : 0;
  return got >= 0;
}

bool File::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = ::write(static_cast<int>(handle_), p, std::min(size, kLargestWrite));
    if (put <= 0) return false;
    p += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool File::Seek(uint64_t offset) {
  return ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool File::GetSize(uint64_t* size) const {
  struct stat st;
  if (fstat(static_cast<int>(handle_), &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool File::SetSize(uint64_t size) {
  return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0;
}

// futimens sets just the access and write times, in that order, so the creation time is dropped.
bool File::SetTimes(uint64_t /*creation*/, uint64_t access, uint64_t write) {
  struct timespec times[2] = {ToTimespec(access), ToTimespec(write)};
  return futimens(static_cast<int>(handle_), times) == 0;
}

bool File::IsDiskFile() const {
  struct stat st;
  return fstat(static_cast<int>(handle_), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform
