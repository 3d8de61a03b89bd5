// The index of a delta package: which files of the base release it removes
// and which it patches. It travels as the package's entry kIndexEntry; each
// patch is the entry PatchEntryName(n), stored, holding one zstd frame made
// with the base file as its reference (delta/zstd_patch.h).
//
//   qbupdate-delta-v1
//   base<TAB>1.1.0.0
//   remove<TAB>docs/old.txt
//   remove<TAB>plugins/old/
//   patch<TAB>BASE_SIZE<TAB>BASE_SHA256<TAB>RESULT_SIZE<TAB>RESULT_SHA256<TAB>core.dll
//
// Lines end in LF; paths are the package's entry names (UTF-8, '/'
// separated, a folder with a trailing '/', no control characters), last on
// their line so that they may hold spaces; digests are 64 lower-case hexadecimal
// characters. The n-th patch line (from 0) names PatchEntryName(n). The
// index is read from a downloaded package: every field is checked here,
// and what the paths may name is checked by the caller with the same rules
// as any entry name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace delta {

constexpr char kIndexEntry[] = ".qbdelta/index";
// Larger indexes are refused before they are read.
constexpr uint64_t kLargestIndex = uint64_t{4} << 20;
std::string PatchEntryName(size_t n);

struct FilePatch {
  std::string path;
  uint64_t base_size = 0;
  std::string base_sha256;
  uint64_t result_size = 0;
  std::string result_sha256;
};

struct DeltaIndex {
  std::string base_version;
  std::vector<std::string> removed;
  std::vector<FilePatch> patches;
};

// False, with the line and why in *error, for anything but a well-formed index.
bool ParseDeltaIndex(const std::string& text, DeltaIndex* index, std::string* error);

}  // namespace delta
