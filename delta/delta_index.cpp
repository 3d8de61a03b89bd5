#include "delta/delta_index.h"

#include "base/version/version.h"
#include "delta/zstd_patch.h"

#include <cstddef>

namespace delta {

namespace {

constexpr char kMagic[] = "qbupdate-delta-v1";

std::vector<std::string> SplitTabs(const std::string& line, size_t fields) {
  // The last field takes the rest of the line; a tab there is refused as
  // part of a path.
  std::vector<std::string> out;
  size_t at = 0;
  while (out.size() + 1 < fields) {
    size_t tab = line.find('\t', at);
    if (tab == std::string::npos) break;
    out.push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
  out.push_back(line.substr(at));
  return out;
}

// Decimal without sign, leading zeros or spaces, within the patch bounds.
bool ParseSize(const std::string& text, uint64_t* size) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > kLargestPatchedFile) return false;
  }
  *size = value;
  return true;
}

bool IsDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A path is checked by the caller against the entry-name rules; here only
// that it is there and holds no byte that ends or splits a line.
bool IsPathText(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string PatchEntryName(size_t n) { return ".qbdelta/" + std::to_string(n) + ".zst"; }

bool ParseDeltaIndex(const std::string& text, DeltaIndex* index, std::string* error) {
  *index = DeltaIndex();
  if (text.size() > kLargestIndex) {
    *error = "index too large";
    return false;
  }
  if (text.empty() || text.back() != '\n') {
    *error = "index does not end with a line end";
    return false;
  }
  size_t line_no = 0;
  bool have_base = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_no;
    auto fail = [&](const char* why) {
      *error = "line " + std::to_string(line_no) + ": " + why;
      return false;
    };
    if (line_no == 1) {
      if (line != kMagic) return fail("not a delta index");
      continue;
    }
    std::string kind = line.substr(0, line.find('\t'));
    if (kind == "base") {
      std::vector<std::string> f = SplitTabs(line, 2);
      if (have_base) return fail("a second base");
      if (line_no != 2) return fail("the base must come first");
      if (f.size() != 2 || !base::Version::ParseVersion(f[1])) return fail("bad base version");
      index->base_version = f[1];
      have_base = true;
    } else if (kind == "remove") {
      std::vector<std::string> f = SplitTabs(line, 2);
      if (f.size() != 2 || !IsPathText(f[1])) return fail("bad path");
      index->removed.push_back(f[1]);
    } else if (kind == "patch") {
      std::vector<std::string> f = SplitTabs(line, 6);
      FilePatch p;
      if (f.size() != 6) return fail("a patch line has six fields");
      if (!ParseSize(f[1], &p.base_size) || !ParseSize(f[3], &p.result_size)) {
        return fail("bad or too large size");
      }
      if (!IsDigest(f[2]) || !IsDigest(f[4])) return fail("bad digest");
      if (!IsPathText(f[5]) || f[5].back() == '/') return fail("bad path");
      p.base_sha256 = f[2];
      p.result_sha256 = f[4];
      p.path = f[5];
      index->patches.push_back(std::move(p));
    } else {
      return fail("unknown line");
    }
  }
  if (!have_base) {
    *error = "no base version";
    return false;
  }
  return true;
}

}  // namespace delta
