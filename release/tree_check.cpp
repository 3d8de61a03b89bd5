#include "release/tree_check.h"

#include <set>

#include "base/sha256.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace release {
namespace {

constexpr size_t kReadChunk = size_t{1} << 20;

// Empty when the file cannot be read whole.
std::string Sha256Of(const platform::File& file, uint64_t* size) {
  if (!file.IsOpen()) return std::string();
  base::SHA256 sha;
  std::vector<unsigned char> buffer(kReadChunk);
  uint64_t total = 0;
  for (;;) {
    size_t done = 0;
    if (!file.ReadAt(total, buffer.data(), buffer.size(), &done)) return std::string();
    if (done == 0) break;
    sha.Update(buffer.data(), done);
    total += done;
  }
  unsigned char digest[base::kSHA256Length];
  sha.Final(digest);
  *size = total;
  return base::SHA256DigestToHex(digest);
}

// Empty when the file is as listed, else why not.
std::string Compare(const ListedFile& listed, const platform::File& file) {
  if (!file.IsOpen()) return "missing or unreadable";
  uint64_t size = 0;
  const std::string digest = Sha256Of(file, &size);
  if (digest.empty()) return "unreadable";
  if (size != listed.size) return "size differs from the signed list";
  if (digest != listed.sha256) return "SHA-256 differs from the signed list";
  return std::string();
}

}  // namespace

TreeCheckResult CheckReleaseTree(const FileList& list, const std::vector<std::wstring>& staged,
                                 const OpenForCheck& open_staged, const std::wstring& app_dir) {
  TreeCheckResult result;
  std::set<std::string> touched;
  for (const std::wstring& relative : staged) {
    const std::string path = platform::WideToUtf8(relative);
    const ListedFile* listed = list.Find(path);
    std::string why = listed ? Compare(*listed, open_staged(relative)) : "not in the signed list";
    if (!why.empty()) {
      result.outcome = TreeCheck::kStagedDiffers;
      result.path = path;
      result.reason = why;
      return result;
    }
    touched.insert(FileListKey(path));
  }
  for (const ListedFile& listed : list.files()) {
    if (touched.count(FileListKey(listed.path))) continue;
    std::wstring relative = platform::Utf8ToWide(listed.path);
    for (wchar_t& c : relative) {
      if (c == L'/') c = platform::PathSeparator();
    }
    std::wstring path = app_dir;
    if (!path.empty() && !platform::IsPathSeparator(path.back())) path += platform::PathSeparator();
    const std::string why = Compare(
        listed, platform::File::Open(path + relative, platform::File::Access::ReadBesideWriter));
    if (!why.empty()) {
      result.outcome = TreeCheck::kInstalledDiffers;
      result.path = listed.path;
      result.reason = why;
      return result;
    }
  }
  return result;
}

}  // namespace release
