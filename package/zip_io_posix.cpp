/*
 * Implements the archive and the extracted file on POSIX descriptors, matching the Windows
 * behaviour where the two systems differ, and converts ZIP timestamps to FILETIME units. Opening
 * or borrowing an archive records the descriptor, whether Close must close it and whether it is a
 * regular file. Reads carry their own position, so the descriptor's offset is neither used nor
 * moved.
 */
#include "package/zip_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "package/calendar.h"
#include "platform/codepage.h"
#include "platform/filetime.h"

namespace package {
namespace {

int Fd(intptr_t h) { return static_cast<int>(h); }

struct timespec ToTimespec(uint64_t filetime) {
  struct timespec ts;
  // Zero means "leave this time alone", which futimens expresses through UTIME_OMIT; tv_sec is
  // then ignored.
  if (filetime == 0) {
    ts.tv_sec = 0;
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  int64_t secs = 0, rest = 0;
  platform::FiletimeToUnix(filetime, &secs, &rest);
  ts.tv_sec = static_cast<time_t>(secs);
  // The remainder counts units of 100 ns, so 5 becomes 500 ns.
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

}  // namespace

bool ArchiveFile::Open(const wchar_t* path) {
  Close();
  int fd = ::open(platform::WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // open with O_RDONLY succeeds on a directory, so it has to be ruled out here, and the descriptor
  // closed again.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // CreateFileW refuses directories
    ::close(fd);
    return false;
  }
  handle_ = fd;
  owned_ = true;
  can_position_ = S_ISREG(st.st_mode);
  return true;
}

bool ArchiveFile::Borrow(intptr_t handle) {
  Close();
  struct stat st;
  // The caller keeps ownership even on failure: nothing is closed here, and the object stays in
  // its closed state.
  if (handle == -1 || fstat(Fd(handle), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  handle_ = handle;
  owned_ = false;
  can_position_ = S_ISREG(st.st_mode);
  return true;
}

void ArchiveFile::Close() {
  // A borrowed descriptor is only forgotten, not closed.
  if (handle_ != -1 && owned_) ::close(Fd(handle_));
  handle_ = -1;
  owned_ = false;
  can_position_ = false;
}

bool ArchiveFile::GetLength(uint64_t* length) const {
  struct stat st;
  if (fstat(Fd(handle_), &st) != 0 || st.st_size < 0) return false;
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ArchiveFile::ReadFromFile(uint64_t position, void* data, size_t size, size_t* got) const {
  // ReadFile on a disk file returns everything up to the end; so do we.
  size_t total = 0;
  char* p = static_cast<char*>(data);
  while (total < size) {
    // pread may return less than asked before the end of the file, so the loop continues behind
    // the bytes already read.
    ssize_t n = ::pread(Fd(handle_), p + total, size - total, static_cast<off_t>(position + total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *got = total;
      return false;
    }
    // End of file is a success with a smaller count; the caller compares the count with the size.
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  *got = total;
  return true;
}

bool DestinationFile::Create(const wchar_t* path, uint32_t attributes) {
  Close();
  std::string native = platform::WideToUtf8(path);
  // CREATE_ALWAYS refuses to replace a read-only file; the owner's write bit
  // stands in for that attribute here, even for root.
  struct stat st;
  // A missing path makes lstat fail and goes on to be created. A symbolic link is not a regular
  // file and passes here, but O_NOFOLLOW makes the open below fail.
  if (lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
    return false;
  // The mode applies only to a newly created file and is narrowed by the umask. This descriptor
  // can still write to a file created as 0444.
  mode_t mode = (attributes & kAttributeReadOnly) ? 0444 : 0666;
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool DestinationFile::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(Fd(handle_), p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write may be partial, so the loop goes on with the rest; a result of zero counts as
    // failure, which keeps it from spinning.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool DestinationFile::IsDiskFile() const {
  struct stat st;
  return fstat(Fd(handle_), &st) == 0 && S_ISREG(st.st_mode);
}

bool DestinationFile::SetTimes(uint64_t /*creation*/, uint64_t access, uint64_t write) {
  // POSIX keeps no settable creation time.
  struct timespec times[2] = {ToTimespec(access), ToTimespec(write)};
  return futimens(Fd(handle_), times) == 0;
}

void DestinationFile::CloseHandleOf(intptr_t handle) {
  if (handle != -1) ::close(Fd(handle));
}

bool DosDateTimeToFiletime(uint16_t dos_date, uint16_t dos_time, uint64_t* filetime) {
  // The date packs 7 bits of year since 1980, 4 of month and 5 of day: 0x5A21 gives 45, 1 and 1,
  // which is 1 January 2025.
  int year = 1980 + (dos_date >> 9);
  int month = (dos_date >> 5) & 15;
  int day = dos_date & 31;
  int hour = dos_time >> 11;
  int minute = (dos_time >> 5) & 63;
  // Seconds are stored halved, so the field values 30 and 31 give 60 and 62 and are rejected
  // below.
  int second = (dos_time & 31) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  *filetime = kFiletimeUnixEpoch + static_cast<uint64_t>(seconds) * platform::kFiletimeUnitsPerSecond;
  return true;
}

// Any 32-bit value fits, so this conversion cannot fail.
bool UnixTimeToFiletime(uint32_t seconds, uint64_t* filetime) {
  *filetime = kFiletimeUnixEpoch + uint64_t{seconds} * platform::kFiletimeUnitsPerSecond;
  return true;
}

}  // namespace package
