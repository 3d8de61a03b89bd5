/*
 * Parses the list text into a vector in listed order plus a map from normalised path to vector
 * index, which Find uses. Each line is cut at its first two spaces and its fields are checked
 * before it is stored. Parse empties both containers first and fills them line by line, so their
 * contents count only after it has returned true.
 */
#include "release/file_list.h"

namespace release {
namespace {

constexpr char kHead[] = "qbupdate-files-v1\n";
// The largest 18-digit number is below 2^63, so the arithmetic in ParseSize cannot overflow.
constexpr size_t kMaxSizeDigits = 18;

bool IsLowerHex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ParseSize(const std::string& text, uint64_t* size) {
  if (text.empty() || text.size() > kMaxSizeDigits || (text[0] == '0' && text.size() > 1))
    return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *size = v;
  return true;
}

bool IsListedPath(const std::string& path) {
  if (path.empty() || path.back() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string part =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The empty case also covers a leading '/' and a doubled one, as in "a//b".
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (char c : path) {
    // As unsigned values, UTF-8 bytes from 0x80 up are not negative and pass the control-character
    // test.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string FileListKey(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  return key;
}

bool FileList::Parse(const std::string& text) {
  files_.clear();
  by_key_.clear();
  if (text.compare(0, sizeof(kHead) - 1, kHead) != 0) return false;
  size_t pos = sizeof(kHead) - 1;
  std::string previous_key;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t first = line.find(' ');
    // Later spaces belong to the path: "HASH 12 a b.txt" lists "a b.txt" with size 12.
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) return false;
    ListedFile file;
    file.sha256 = line.substr(0, first);
    file.path = line.substr(second + 1);
    if (!IsLowerHex(file.sha256) ||
        !ParseSize(line.substr(first + 1, second - first - 1), &file.size) ||
        !IsListedPath(file.path))
      return false;
    const std::string key = FileListKey(file.path);
    // Strict ascent also excludes duplicates: "A.txt" after "a.txt" has an equal key and is
    // refused.
    if (!files_.empty() && key <= previous_key) return false;
    previous_key = key;
    by_key_[key] = files_.size();
    files_.push_back(file);
  }
  return true;
}

const ListedFile* FileList::Find(const std::string& path) const {
  auto it = by_key_.find(FileListKey(path));
  // The pointer leads into files_, so another Parse invalidates it.
  return it == by_key_.end() ? nullptr : &files_[it->second];
}

}  // namespace release
