// The release's file list: every file a release installs, with its size and
// SHA-256. The signed manifest carries the SHA-256 of the list's canonical
// text, and the list itself is served beside the manifest:
//
//     qbupdate-files-v1
//     SHA256 SIZE PATH
//     ...
//
// one LF-terminated line per file, SHA256 in 64 lower-case hexadecimal
// digits, SIZE in decimal without leading zeros, PATH the package's entry
// name in UTF-8 ('/'-separated, no control character, no empty or "." or
// ".." component), ordered by the bytes of PATH with its ASCII letters in
// lower case, each such key once.
// Folders are not listed. So one release has exactly one list text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace release {

struct ListedFile {
  std::string path;    // as listed, '/'-separated
  uint64_t size = 0;
  std::string sha256;  // lower-case hexadecimal
};

class FileList {
 public:
  // Strict: only the canonical text parses.
  bool Parse(const std::string& text);

  const std::vector<ListedFile>& files() const { return files_; }
  // The file at |path| ('/' or '\\' as separator, any case), or null.
  const ListedFile* Find(const std::string& path) const;

 private:
  std::vector<ListedFile> files_;
  std::map<std::string, size_t> by_key_;
};

// The key a path is compared by: ASCII letters in lower case, '\\' as '/'.
std::string FileListKey(const std::string& path);

}  // namespace release
