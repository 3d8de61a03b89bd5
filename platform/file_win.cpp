/*
 * The same File operations over Win32 handles, kept as intptr_t in handle_. Each handle has one
 * file pointer, which Read, Write and SeekAndRead move. ReadAt, WriteAt and SetSize disturb it
 * too, so they save it first and put it back at the end; nothing else may use the handle in
 * between. The opening functions turn INVALID_HANDLE_VALUE into a closed File.
 */
#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/filetime_win.h"
#include "platform/long_path_win.h"

namespace platform {
namespace {

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Splits the offset into two 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED o = {};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

}  // namespace

File File::Open(const std::wstring& path, Access access) {
  DWORD desired = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Without write sharing, the open fails while someone holds the file for writing, and later
  // writers are refused until this handle closes.
  if (access == Access::ReadLocked) share = FILE_SHARE_READ;
  // A file held with DELETE access, as by CreateMovable, can be opened just by those who share
  // deletion.
  if (access == Access::ReadBesideWriter) share |= FILE_SHARE_DELETE;
  if (access == Access::ReadWrite) {
    desired |= GENERIC_WRITE;
    disposition = OPEN_ALWAYS;
  } else if (access == Access::CreateAlways) {
    desired |= GENERIC_WRITE;
    disposition = CREATE_ALWAYS;
  }
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (access == Access::CreateNew) {
    desired |= GENERIC_WRITE;
    disposition = CREATE_NEW;
    share = FILE_SHARE_READ;
    // A link at the name is not followed to its target, so CREATE_NEW fails on it.
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  HANDLE h =
      CreateFileW(LongPath(path).c_str(), desired, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return File();
  return File(reinterpret_cast<intptr_t>(h));
}

File File::CreateWithAttributes(const std::wstring& path, uint32_t attributes) {
  // Share mode 0 keeps everyone else from opening the file until this handle closes.
  HANDLE h = CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         attributes, nullptr);
  return h == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<intptr_t>(h));
}

File File::CreateMovable(const std::wstring& path, uint32_t attributes) {
  // DELETE allows a rename or removal through the handle itself; READ_CONTROL and WRITE_DAC allow
  // its access list to be read and changed.
  HANDLE h = CreateFileW(LongPath(path).c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, attributes, nullptr);
  return h == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<intptr_t>(h));
}

File File::ReopenForReading() const {
  // Looked up once: Windows XP does not have it.
  using ReopenFunction = HANDLE(WINAPI*)(HANDLE, DWORD, DWORD, DWORD);
  static const ReopenFunction reopen = reinterpret_cast<ReopenFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "ReOpenFile")));
  if (!IsOpen() || reopen == nullptr) return File();
  // The share mode is checked against the access of the handles already open on the file, this one
  // included.
  HANDLE h = reopen(AsHandle(handle_), GENERIC_READ, FILE_SHARE_READ, 0);
  return h == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<intptr_t>(h));
}

void File::Close() {
  if (IsOpen()) CloseHandle(AsHandle(std::exchange(handle_, kInvalid)));
}

bool File::ReadAt(uint64_t offset, void* data, size_t size, size_t* done) const {
  // ReadFile with an OVERLAPPED on a synchronous handle moves the file
  // pointer; keep the sequential position where it was.
  LARGE_INTEGER zero = {}, here = {};
  if (!SetFilePointerEx(AsHandle(handle_), zero, &here, FILE_CURRENT)) return false;
  OVERLAPPED o = At(offset);
  DWORD got = 0;
  // The count is a DWORD, so size must fit in 32 bits.
  BOOL ok = ReadFile(AsHandle(handle_), data, static_cast<DWORD>(size), &got, &o);
  // With an OVERLAPPED, a read starting at or past the end fails with ERROR_HANDLE_EOF; it is
  // reported as success with 0 bytes, like pread. The error is fetched before the next call can
  // replace it.
  bool eof = !ok && GetLastError() == ERROR_HANDLE_EOF;
  SetFilePointerEx(AsHandle(handle_), here, nullptr, FILE_BEGIN);
  *done = got;
  return ok || eof;
}

// Unlike the POSIX side, this leaves the file pointer after the bytes read, so shared callers
// should Seek before a sequential Read or Write.
bool File::SeekAndRead(uint64_t offset, void* data, size_t size, size_t* done) const {
  *done = 0;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN)) return false;
  DWORD got = 0;
  // Without an OVERLAPPED, the end of the file is a success with 0 bytes, so no error code needs
  // testing.
  BOOL ok = ReadFile(AsHandle(handle_), data, static_cast<DWORD>(size), &got, nullptr);
  *done = got;
  return ok != FALSE;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
  LARGE_INTEGER zero = {}, here = {};
  if (!SetFilePointerEx(AsHandle(handle_), zero, &here, FILE_CURRENT)) return false;
  const char* p = static_cast<const char*>(data);
  bool ok = true;
  while (ok && size > 0) {
    DWORD piece = static_cast<DWORD>(std::min(size, kLargestWrite));
    // Each piece needs its own OVERLAPPED, since the offset moves on by the piece before.
    OVERLAPPED o = At(offset);
    DWORD put = 0;
    // A short write counts as failure here, and pieces already written stay in the file. The loop
    // then ends, but the position is still restored.
    ok = WriteFile(AsHandle(handle_), p, piece, &put, &o) && put == piece;
    p += piece;
    offset += piece;
    size -= piece;
  }
  SetFilePointerEx(AsHandle(handle_), here, nullptr, FILE_BEGIN);
  return ok;
}

bool File::Read(void* data, size_t size, size_t* done) {
  DWORD got = 0;
  BOOL ok = ReadFile(AsHandle(handle_), data, static_cast<DWORD>(size), &got, nullptr);
  *done = got;
  return ok != FALSE;
}

bool File::Write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD piece = static_cast<DWORD>(std::min(size, kLargestWrite));
    DWORD put = 0;
    // Pieces follow one another through the file pointer, so no offset is kept.
    if (!WriteFile(AsHandle(handle_), p, piece, &put, nullptr) || put != piece) return false;
    p += piece;
    size -= piece;
  }
  return true;
}

bool File::Seek(uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN) != FALSE;
}

bool File::GetSize(uint64_t* size) const {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(AsHandle(handle_), &s)) return false;
  *size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

bool File::SetSize(uint64_t size) {
  LARGE_INTEGER zero = {}, here = {};
  if (!SetFilePointerEx(AsHandle(handle_), zero, &here, FILE_CURRENT)) return false;
  // SetEndOfFile cuts or extends at the file pointer, hence the Seek first. The old position comes
  // back even beyond the new end: at 500, SetSize(100) leaves it at 500, as ftruncate would.
  bool ok = Seek(size) && SetEndOfFile(AsHandle(handle_));
  SetFilePointerEx(AsHandle(handle_), here, nullptr, FILE_BEGIN);
  return ok;
}

bool File::SetTimes(uint64_t creation, uint64_t access, uint64_t write) {
  const FILETIME c = ToFiletime(creation), a = ToFiletime(access), w = ToFiletime(write);
  // A null pointer tells SetFileTime to leave that time alone, so 0 means "unchanged" here as on
  // POSIX.
  return SetFileTime(AsHandle(handle_), creation ? &c : nullptr, access ? &a : nullptr,
                     write ? &w : nullptr) != FALSE;
}

// Pipes and consoles give false.
bool File::IsDiskFile() const { return GetFileType(AsHandle(handle_)) == FILE_TYPE_DISK; }

}  // namespace platform
