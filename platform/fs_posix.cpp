/*
 * Each function turns its wide path into UTF-8, makes one or two system calls and reports failure
 * as false, with the reason left in errno for LastErrorCode. Whether a link is followed depends on
 * the call: stat and chmod look at the target, lstat at the link itself. The owner's write bit
 * plays the part of the Windows read-only attribute throughout.
 */
#include "platform/fs.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/shell_prepare.h"

namespace platform {
namespace {

std::string Native(const std::wstring& path) { return WideToUtf8(path); }

}  // namespace

// A link whose target is gone does not exist here, though InspectPath reports it as Link.
bool PathExists(const std::wstring& path) {
  struct stat st;
  return stat(Native(path).c_str(), &st) == 0;
}

bool IsDirectory(const std::wstring& path) {
  struct stat st;
  return stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// False also when the directory exists already, which is why MakeDirectories asks IsDirectory
// afterwards.
bool MakeDirectory(const std::wstring& path) { return mkdir(Native(path).c_str(), 0777) == 0; }

// Creates nothing: when the directory is missing, MakeDirectories goes on to make the levels.
bool ShellPrepareDirectory(const std::wstring& path) { return IsDirectory(path); }

PathKind InspectPath(const std::wstring& path) {
  struct stat st;
  // Any failure counts as Missing, a folder that may not be searched included.
  if (lstat(Native(path).c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISLNK(st.st_mode)) return PathKind::Link;
  return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
}

bool ResolvePath(const std::wstring& path, std::wstring* resolved) {
  char buffer[PATH_MAX];
  // realpath fails unless the whole path exists.
  if (realpath(Native(path).c_str(), buffer) == nullptr) return false;
  *resolved = Utf8ToWide(buffer);
  while (resolved->size() > 1 && resolved->back() == L'/') resolved->pop_back();
  return true;
}

bool SameResolvedPath(const std::wstring& a, const std::wstring& b) { return a == b; }

bool RemoveEmptyDirectory(const std::wstring& path) { return rmdir(Native(path).c_str()) == 0; }

bool RemoveFile(const std::wstring& path) {
  // Like DeleteFileW, which refuses read-only files: the write bit stands in
  // for the read-only attribute here.
  struct stat st;
  std::string p = Native(path);
  // unlink asks for write permission on the folder, not the file, so the bit must be tested here.
  if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return false;
  return unlink(p.c_str()) == 0;
}

bool IsReadOnly(const std::wstring& path, bool* read_only) {
  struct stat st;
  if (stat(Native(path).c_str(), &st) != 0) return false;
  *read_only = !(st.st_mode & S_IWUSR);
  return true;
}

bool SetReadOnly(const std::wstring& path, bool read_only) {
  struct stat st;
  std::string p = Native(path);
  if (stat(p.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Setting clears all three write bits but clearing restores the owner's alone: 0664 becomes
  // 0444, then 0644.
  mode = read_only ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  return chmod(p.c_str(), mode) == 0;
}

void ClearReadOnly(const std::wstring& path) {
  struct stat st;
  std::string p = Native(path);
  // chmod follows links, so anything but a regular file is left before reaching it.
  if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) return;
  chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

bool MoveReplacing(const std::wstring& from, const std::wstring& to) {
  // rename does not copy between file systems, so both paths must be on one.
  return rename(Native(from).c_str(), Native(to).c_str()) == 0;
}

bool FreeDiskSpace(const std::wstring& path, uint64_t* bytes) {
  struct statvfs vs;
  // f_bavail leaves out blocks reserved for root and counts in f_frsize units: 1000 blocks of 4096
  // are 4096000 bytes.
  if (statvfs(Native(path).c_str(), &vs) != 0) return false;
  *bytes = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
  return true;
}

bool FreeDiskSpaceForFile(const std::wstring& file_path, uint64_t* bytes) {
  std::wstring dir(file_path);
  size_t slash = dir.rfind(L'/');
  if (slash == std::wstring::npos) return false;
  // "/data/a.bin" asks about "/data"; "/a.bin" keeps its slash and asks about "/".
  dir.resize(slash == 0 ? 1 : slash);
  return FreeDiskSpace(dir, bytes);
}

// Read it straight after the failure, before another call changes errno.
uint32_t LastErrorCode() { return static_cast<uint32_t>(errno); }

std::wstring TempDirectory() {
  const char* dir = getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so back() below has a character to look at.
  std::string d = (dir && *dir) ? dir : "/tmp";
  if (d.back() != '/') d += '/';
  return Utf8ToWide(d);
}

wchar_t PathSeparator() { return L'/'; }

bool IsPathSeparator(wchar_t c) { return c == L'/'; }

}  // namespace platform
