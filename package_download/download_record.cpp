#include "package_download/download_record.h"

#include <stdio.h>

#include "base/sha1.h"
#include "base/strings/string_number_conversions.h"

namespace {

constexpr char kHeader[] = "qbupdate-download 1";
constexpr size_t kMaxRecordBytes = 512;

bool IsHexDigit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Only a name that PackageDownloadName makes.
bool IsName(const std::string& text) {
  if (text.size() != kPackageDownloadNameChars) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// One "key value" line of decimal or hexadecimal digits, whole.
bool ReadNumber(const std::string& line, const char* key, int base, uint64_t* value) {
  const std::string prefix = std::string(key) + " ";
  if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size() ||
      line.size() - prefix.size() > 20)
    return false;
  uint64_t v = 0;
  for (size_t i = prefix.size(); i < line.size(); ++i) {
    char c = line[i];
    int d = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    uint64_t next = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (next / static_cast<uint64_t>(base) != v) return false;
    v = next;
  }
  *value = v;
  return true;
}

}  // namespace

bool operator==(const DownloadRecord& a, const DownloadRecord& b) {
  return a.release == b.release && a.volume == b.volume && a.folder_index == b.folder_index &&
         a.file_index == b.file_index &&
         a.size == b.size && a.complete == b.complete;
}

std::string FormatDownloadRecord(const DownloadRecord& r) {
  char numbers[160];
  snprintf(numbers, sizeof(numbers), "volume %x\nfolder %llx\nfile %llx\nsize %llu\ncomplete %d\n",
           static_cast<unsigned>(r.volume), static_cast<unsigned long long>(r.folder_index),
           static_cast<unsigned long long>(r.file_index),
           static_cast<unsigned long long>(r.size), r.complete ? 1 : 0);
  return std::string(kHeader) + "\nrelease " + r.release + "\n" + numbers;
}

bool ParseDownloadRecord(const std::string& text, DownloadRecord* record) {
  if (text.size() > kMaxRecordBytes || text.empty() || text.back() != '\n') return false;
  std::string lines[7];
  size_t count = 0, start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (count == 7) return false;
    lines[count++] = text.substr(start, i - start);
    start = i + 1;
  }
  if (count != 7 || lines[0] != kHeader) return false;
  DownloadRecord r;
  const std::string release_key = "release ";
  if (lines[1].compare(0, release_key.size(), release_key) != 0) return false;
  r.release = lines[1].substr(release_key.size());
  uint64_t volume = 0, complete = 0;
  if (!IsName(r.release) || !ReadNumber(lines[2], "volume", 16, &volume) ||
      volume > 0xFFFFFFFFu || !ReadNumber(lines[3], "folder", 16, &r.folder_index) ||
      !ReadNumber(lines[4], "file", 16, &r.file_index) ||
      !ReadNumber(lines[5], "size", 10, &r.size) ||
      !ReadNumber(lines[6], "complete", 10, &complete) || complete > 1)
    return false;
  r.volume = static_cast<uint32_t>(volume);
  r.complete = complete == 1;
  *record = r;
  return true;
}

std::string PackageDownloadName(const std::wstring& digest) {
  bool hex = digest.size() >= 32 && digest.size() <= 64;
  for (wchar_t c : digest) hex = hex && IsHexDigit(c);
  if (hex) {
    std::string name;
    for (size_t i = 0; i < kPackageDownloadNameChars; ++i) {
      const wchar_t c = digest[i];
      name += static_cast<char>(c >= L'A' && c <= L'F' ? c - L'A' + L'a' : c);
    }
    return name;
  }
  // SHA-1 only makes a fixed-size name here: such a digest never matches a
  // computed one, so its download is never installed.
  std::string utf16le;
  for (wchar_t c : digest) {
    utf16le += static_cast<char>(c & 0xFF);
    utf16le += static_cast<char>((c >> 8) & 0xFF);
  }
  const std::string sha1 = base::SHA1HashString(utf16le);
  return base::LowerHex(sha1.data(), sha1.size()).substr(0, kPackageDownloadNameChars);
}
