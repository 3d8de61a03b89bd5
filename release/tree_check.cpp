/*
 * Judges a staged update by comparing sizes and SHA-256 digests with the file list.
 * CheckReleaseTree first builds one ordered list of items from the staged, removed and untouched
 * files, then checks them on several threads. The order carries meaning, since the place of the
 * first failure decides the outcome reported.
 */
#include "release/tree_check.h"

#include <set>

#include "base/parallel.h"
#include "base/sha256.h"
#include "platform/codepage.h"
#include "platform/fs.h"

namespace release {
namespace {

// 1 MiB per read. Each Sha256Of call has its own buffer, so the memory in use grows with the
// number of threads.
constexpr size_t kReadChunk = size_t{1} << 20;
constexpr unsigned kCheckThreads = 4;

// Empty when the file cannot be read whole.
std::string Sha256Of(const platform::File& file, uint64_t* size) {
  if (!file.IsOpen()) return std::string();
  base::SHA256 sha;
  std::vector<unsigned char> buffer(kReadChunk);
  uint64_t total = 0;
  // Reads up to the first empty read and counts what was hashed, so the size and the digest
  // describe the same bytes. *size is set only on success.
  for (;;) {
    size_t done = 0;
    if (!file.SeekAndRead(total, buffer.data(), buffer.size(), &done)) return std::string();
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
  // Both were found in the same pass; the size goes first because it gives the plainer reason.
  if (size != listed.size) return "size differs from the signed list";
  if (digest != listed.sha256) return "SHA-256 differs from the signed list";
  return std::string();
}

}  // namespace

TreeCheckResult CheckReleaseTree(const FileList& list, const std::vector<std::wstring>& staged,
                                 const std::vector<std::wstring>& removed,
                                 const OpenForCheck& open_staged, const std::wstring& app_dir) {
  // Staged files first, then the listed ones the package left alone: the
  // lowest index that fails says which kind of difference it is.
  struct Item {
    // Points into the caller's list, which has to stay unchanged until the check ends.
    const ListedFile* listed;  // null: staged but not listed
    std::string path;
    std::wstring open_path;
    bool is_staged;  // or removed
    bool is_removed;
  };
  std::vector<Item> items;
  // Holds FileListKey forms, as the lookup below does, so both sides are compared in the same
  // spelling.
  std::set<std::string> touched;
  for (const std::wstring& relative : staged) {
    const std::string path = platform::WideToUtf8(relative);
    items.push_back({list.Find(path), path, relative, true, false});
    touched.insert(FileListKey(path));
  }
  for (const std::wstring& relative : removed) {
    const std::string path = platform::WideToUtf8(relative);
    // Removed files also count as staged, because a wrong removal is the package's fault and must
    // give kStagedDiffers.
    items.push_back({list.Find(path), path, relative, true, true});
    touched.insert(FileListKey(path));
  }
  std::wstring base = app_dir;
  if (!base.empty() && !platform::IsPathSeparator(base.back())) base += platform::PathSeparator();
  for (const ListedFile& listed : list.files()) {
    // The installed copy of a touched file is about to be replaced or removed, so comparing it
    // with the new list would report a false difference.
    if (touched.count(FileListKey(listed.path))) continue;
    std::wstring relative = platform::Utf8ToWide(listed.path);
    for (wchar_t& c : relative) {
      if (c == L'/') c = platform::PathSeparator();
    }
    items.push_back({&listed, listed.path, base + relative, false, false});
  }
  // One slot per item: each call writes only its own, so the threads need no lock.
  std::vector<std::string> why(items.size());
  // Reading several files at once overlaps the system's round trips (under
  // Wine each open and read is one).
  const size_t failed = base::RunInParallel(items.size(), kCheckThreads, [&](unsigned, size_t i) {
    // |open_staged| is called from here, so it must bear calls from several threads at once.
    const Item& item = items[i];
    if (item.is_removed) {
      if (item.listed) why[i] = "removed by the package, but in the signed list";
    } else if (!item.listed) {
      why[i] = "not in the signed list";
    } else {
      why[i] = Compare(
          *item.listed,
          item.is_staged
              ? open_staged(item.open_path)
              : platform::File::Open(item.open_path, platform::File::Access::ReadBesideWriter));
    }
    return why[i].empty();
  });
  TreeCheckResult result;
  // An index equal to the item count means nothing failed. With two staged files and one removed,
  // indexes 0 to 2 blame the package and those from 3 on the installed tree.
  if (failed == items.size()) return result;
  result.outcome =
      items[failed].is_staged ? TreeCheck::kStagedDiffers : TreeCheck::kInstalledDiffers;
  result.path = items[failed].path;
  result.reason = why[failed];
  return result;
}

}  // namespace release
