/*
 * Gives tests a directory of their own that is deleted with its content when the object goes, plus
 * helpers to write, read, list and lock files. The directory is created in the constructor under a
 * name made from the process id and a counter, and Join builds paths inside it. Listing and
 * deletion are written once per platform, while reading and writing go through platform::File.
 */
#include "tests/support/scratch_dir.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/fs.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testutil {
namespace {

// Shared by the whole process and atomic, so two directories created at the same time get
// different numbers.
std::atomic<int> counter{0};

#ifdef _WIN32
// Appends paths relative to the starting directory. Both versions use "/" between names and put
// one after a directory, so tests can expect the same list on each platform. A directory that
// cannot be opened adds nothing.
void Walk(const std::wstring& dir, const std::string& prefix, std::vector<std::string>* out) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    std::string rel = prefix + platform::WideToUtf8(name);
    bool is_dir = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    out->push_back(is_dir ? rel + "/" : rel);
    if (is_dir) Walk(dir + L"\\" + name, rel + "/", out);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

// Empties the directory before removing it, because RemoveDirectoryW fails on one that still has
// entries.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring p = dir + L"\\" + name;
      // DeleteFileW refuses a read-only file, so the attributes are reset first.
      SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(p);
      else
        DeleteFileW(p.c_str());
    } while (FindNextFileW(h, &fd));
    // The open search holds the directory, so it must end before the directory is removed.
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}
#else
void Walk(const std::string& dir, const std::string& prefix, std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string p = dir + "/" + name;
    struct stat st;
    // lstat looks at a link itself, so a link to a directory is listed like a file and not
    // entered, which also keeps a link back up the tree from looping.
    bool is_dir = lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out->push_back(is_dir ? prefix + name + "/" : prefix + name);
    if (is_dir) Walk(p, prefix + name + "/", out);
  }
  closedir(d);
}

void RemoveTree(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d != nullptr) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string p = dir + "/" + name;
      struct stat st;
      // Because of lstat a link is unlinked itself, and what it points to stays untouched.
      if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A test may have taken rights away from the directory; without them its entries could be
        // neither listed nor deleted.
        chmod(p.c_str(), 0755);
        RemoveTree(p);
      } else {
        unlink(p.c_str());
      }
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}
#endif

}  // namespace

ScratchDir::ScratchDir() {
  std::wstring base = platform::TempDirectory();
#ifdef _WIN32
  unsigned long pid = GetCurrentProcessId();
#else
  unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  // Moves on to the next number when a name cannot be created: process 4321 tries qbpk-4321-0,
  // then qbpk-4321-1.
  for (;;) {
    path_ = base + L"qbpk-" + std::to_wstring(pid) + L"-" + std::to_wstring(counter++);
    if (platform::MakeDirectory(path_)) break;
  }
}

ScratchDir::~ScratchDir() {
#ifdef _WIN32
  RemoveTree(path_);
#else
  RemoveTree(platform::WideToUtf8(path_));
#endif
}

std::wstring ScratchDir::Join(const std::wstring& relative) const {
  return path_ + platform::PathSeparator() + relative;
}

// Empty content needs no write, since CreateAlways already leaves an empty file.
bool WriteFile(const std::wstring& path, const std::string& content) {
  platform::File f = platform::File::Open(path, platform::File::Access::CreateAlways);
  return f.IsOpen() && (content.empty() || f.Write(content.data(), content.size()));
}

bool ReadFile(const std::wstring& path, std::string* content) {
  platform::File f = platform::File::Open(path, platform::File::Access::Read);
  uint64_t size = 0;
  if (!f.IsOpen() || !f.GetSize(&size)) return false;
  content->assign(static_cast<size_t>(size), '\0');
  size_t done = 0;
  // A read that gives fewer bytes than the size counts as failure. An empty file succeeds without
  // a read.
  return size == 0 || (f.ReadAt(0, &(*content)[0], content->size(), &done) && done == size);
}

void WriteFileText(const std::wstring& path, const std::string& text) { WriteFile(path, text); }

// The marker keeps a file that cannot be read apart from an empty one, which gives "".
std::string ReadFileText(const std::wstring& path) {
  std::string text;
  return ReadFile(path, &text) ? text : "<missing>";
}

bool Exists(const std::wstring& path) {
  return platform::InspectPath(path) != platform::PathKind::Missing;
}

std::vector<std::string> ListTree(const std::wstring& dir) {
  std::vector<std::string> out;
#ifdef _WIN32
  Walk(dir, "", &out);
#else
  Walk(platform::WideToUtf8(dir), "", &out);
#endif
  // Directory order differs between file systems. The order is by bytes, so a directory "a/" comes
  // right before "a/x" but after "a-b".
  std::sort(out.begin(), out.end());
  return out;
}

// Gives 100-nanosecond steps since 1601 on both platforms. Elsewhere than Windows the time since
// 1970 is converted: one second and 500 ns after 1970 adds 10000000 + 5 to the constant.
bool GetWriteTime(const std::wstring& path, uint64_t* filetime) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  *filetime = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
              data.ftLastWriteTime.dwLowDateTime;
#else
  struct stat st;
  if (stat(platform::WideToUtf8(path).c_str(), &st) != 0) return false;
  *filetime = 116444736000000000ULL + static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000ULL +
              static_cast<uint64_t>(st.st_mtim.tv_nsec / 100);
#endif
  return true;
}

// While the handle is open, others can read the file but not write, rename or delete it, because
// read is the one sharing right given. On other platforms no lock is taken.
FileLock::FileLock(const std::wstring& path) {
#ifdef _WIN32
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<intptr_t>(h);
#else
  (void)path;
#endif
}

FileLock::~FileLock() {
#ifdef _WIN32
  // -1 means that nothing was opened, so there is nothing to close.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
#endif
}

}  // namespace testutil
