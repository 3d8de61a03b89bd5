// The tests' one scratch directory, and small file helpers, on both builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// A fresh directory under the temporary directory, removed with its content
// by the destructor.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::wstring& path() const { return path_; }
  std::wstring Join(const std::wstring& relative) const;
  std::wstring operator/(const std::wstring& relative) const { return Join(relative); }

 private:
  std::wstring path_;
};

bool WriteFile(const std::wstring& path, const std::string& content);
bool ReadFile(const std::wstring& path, std::string* content);
// The same for assertions: what the file holds, or "<missing>".
void WriteFileText(const std::wstring& path, const std::string& text);
std::string ReadFileText(const std::wstring& path);
bool Exists(const std::wstring& path);
// Every path below |dir|, relative, with '/' as separator, sorted.
std::vector<std::string> ListTree(const std::wstring& dir);
// Last-write time in FILETIME units.
bool GetWriteTime(const std::wstring& path, uint64_t* filetime);
// Holds a file open for reading without delete or write sharing, as a
// running program holds its executable (Windows only; false elsewhere).
class FileLock {
 public:
  explicit FileLock(const std::wstring& path);
  ~FileLock();
  bool locked() const { return handle_ != -1; }

 private:
  intptr_t handle_ = -1;
};

}  // namespace testutil
