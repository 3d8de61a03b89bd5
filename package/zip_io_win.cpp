/*
 * Implements the archive and the extracted file on Win32 handles, held as intptr_t with -1 for
 * none, and converts ZIP timestamps through the system's own time functions. Opening or borrowing
 * an archive records the handle, whether Close must close it and whether it can be positioned.
 * Reads set the file pointer before they start, so they do not depend on where an earlier one
 * stopped.
 */
#include "package/zip_io.h"

#include <windows.h>

#include "package/calendar.h"
#include "platform/filetime_win.h"

namespace package {
namespace {

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

bool ArchiveFile::Open(const wchar_t* path) {
  Close();
  // FILE_SHARE_READ alone keeps others from opening the file for writing or deletion while this
  // handle is open, and makes the open fail if a writer already has it.
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(h);
  owned_ = true;
  // A pipe or a device can open successfully but has no positions to seek to.
  can_position_ = GetFileType(h) == FILE_TYPE_DISK;
  return true;
}

bool ArchiveFile::Borrow(intptr_t handle) {
  Close();
  // -1 is the value of INVALID_HANDLE_VALUE, so a failed CreateFileW result is refused here as
  // well.
  if (handle == -1) return false;
  handle_ = handle;
  owned_ = false;
  can_position_ = GetFileType(H(handle)) == FILE_TYPE_DISK;
  return true;
}

void ArchiveFile::Close() {
  // Only a handle from Open is closed; a borrowed one stays with its owner.
  if (handle_ != -1 && owned_) CloseHandle(H(handle_));
  handle_ = -1;
  owned_ = false;
  can_position_ = false;
}

bool ArchiveFile::GetLength(uint64_t* length) const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(H(handle_), &size)) return false;
  *length = static_cast<uint64_t>(size.QuadPart);
  return true;
}

bool ArchiveFile::ReadFromFile(uint64_t position, void* data, size_t size, size_t* got) const {
  // Positioning and reading as two calls: ReadFile with the position in an
  // OVERLAPPED costs a round trip to the server under Wine (about 90 us a
  // call against 5 us for both of these).
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  // This moves the pointer of the handle itself, which a borrowed handle shares with its owner, so
  // no other read or seek on it may come between these two calls.
  if (!SetFilePointerEx(H(handle_), to, nullptr, FILE_BEGIN)) return false;
  DWORD done = 0;
  BOOL ok = ReadFile(H(handle_), data, static_cast<DWORD>(size), &done, nullptr);
  *got = done;
  // Reading at the end of the file succeeds with fewer bytes or none, so a short read shows only
  // in the count.
  return ok != FALSE;
}

bool DestinationFile::Create(const wchar_t* path, uint32_t attributes) {
  Close();
  // CREATE_ALWAYS empties an existing file, and the share mode of 0 keeps others from opening it
  // until the handle is closed.
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool DestinationFile::Write(const void* data, size_t size) {
  DWORD done = 0;
  // A short write counts as failure; the remainder is not retried.
  return WriteFile(H(handle_), data, static_cast<DWORD>(size), &done, nullptr) && done == size;
}

bool DestinationFile::IsDiskFile() const { return GetFileType(H(handle_)) == FILE_TYPE_DISK; }

bool DestinationFile::SetTimes(uint64_t creation, uint64_t access, uint64_t write) {
  FILETIME c = platform::ToFiletime(creation), a = platform::ToFiletime(access),
           w = platform::ToFiletime(write);
  // A null pointer tells SetFileTime to leave that time as it is, so a zero is not written as a
  // date in 1601.
  return SetFileTime(H(handle_), creation ? &c : nullptr, access ? &a : nullptr,
                     write ? &w : nullptr) != FALSE;
}

void DestinationFile::CloseHandleOf(intptr_t handle) {
  if (handle != -1) CloseHandle(H(handle));
}

bool DosDateTimeToFiletime(uint16_t dos_date, uint16_t dos_time, uint64_t* filetime) {
  FILETIME ft;
  // The system call rejects fields that form no valid date or time, and the output is then left
  // untouched.
  if (!DosDateTimeToFileTime(dos_date, dos_time, &ft)) return false;
  *filetime = platform::FromFiletime(ft);
  return true;
}

bool UnixTimeToFiletime(uint32_t seconds, uint64_t* filetime) {
  // Break the time down as UTC calendar time ourselves: the CRT's gmtime
  // takes a 32-bit time_t on some runtimes and a 64-bit one on others.
  uint32_t rest = seconds % 86400;
  CivilDate date = CivilFromDays(seconds / 86400);
  // The day of the week stays zero, since SystemTimeToFileTime ignores it.
  SYSTEMTIME st = {};
  st.wYear = static_cast<WORD>(date.year);
  st.wMonth = static_cast<WORD>(date.month);
  st.wDay = static_cast<WORD>(date.day);
  st.wHour = static_cast<WORD>(rest / 3600);
  st.wMinute = static_cast<WORD>(rest / 60 % 60);
  st.wSecond = static_cast<WORD>(rest % 60);
  st.wMilliseconds = 0;
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  *filetime = platform::FromFiletime(ft);
  return true;
}

}  // namespace package
