#include "delta/file_apply.h"

#include "base/parallel.h"
#include "base/sha256.h"
#include "platform/file.h"

namespace delta {

namespace {

std::string Sha256Hex(const std::string& bytes) {
  unsigned char hash[base::kSHA256Length];
  base::SHA256HashBytes(bytes.data(), bytes.size(), hash);
  return base::SHA256DigestToHex(hash);
}

// Two jobs on two threads (the caller's one of them), both run to the end.
template <typename First, typename Second>
void SideBySide(const First& first, const Second& second) {
  base::RunInParallel(2, 2, [&](unsigned, size_t job) {
    job == 0 ? first() : second();
    return true;
  });
}

}  // namespace

bool ReadWhole(const platform::File& file, uint64_t size, std::string* bytes) {
  bytes->resize(static_cast<size_t>(size));
  size_t at = 0;
  while (at < bytes->size()) {
    size_t done = 0;
    if (!file.ReadAt(at, &(*bytes)[at], bytes->size() - at, &done) || done == 0) return false;
    at += done;
  }
  return true;
}

FileApplyOutcome ApplyFilePatch(const std::wstring& base_path, const FilePatch& patch,
                                const std::string& patch_bytes, const std::wstring& target,
                                const FileTimes& times, PatchOutcome* patch_outcome) {
  *patch_outcome = PatchOutcome::Applied;
  std::string base;
  {
    // Others may not change the base while it is read.
    platform::File installed = platform::File::Open(base_path, platform::File::Access::ReadLocked);
    uint64_t size = 0;
    if (!installed.IsOpen() || !installed.GetSize(&size) || size != patch.base_size ||
        !ReadWhole(installed, size, &base))
      return FileApplyOutcome::BaseDiffers;
  }
  std::string base_sha256, result;
  SideBySide([&] { base_sha256 = Sha256Hex(base); },
             [&] {
               *patch_outcome = DecodePatch(base.data(), base.size(), patch_bytes.data(),
                                            patch_bytes.size(), patch.result_size, &result);
             });
  if (base_sha256 != patch.base_sha256) return FileApplyOutcome::BaseDiffers;
  if (*patch_outcome != PatchOutcome::Applied) return FileApplyOutcome::PatchFailed;
  base = std::string();  // not needed any more: the memory goes before the write

  std::string result_sha256;
  bool written = false;
  SideBySide([&] { result_sha256 = Sha256Hex(result); },
             [&] {
               platform::File out =
                   platform::File::CreateWithAttributes(target, platform::kAttributeNormal);
               written = out.IsOpen() && (result.empty() || out.Write(result.data(), result.size()));
               if (written && (times.creation | times.access | times.write) != 0)
                 out.SetTimes(times.creation, times.access, times.write);
             });
  if (!written) return FileApplyOutcome::WriteFailed;
  return result_sha256 == patch.result_sha256 ? FileApplyOutcome::Applied
                                              : FileApplyOutcome::ResultDiffers;
}

std::string FileApplyText(FileApplyOutcome outcome, PatchOutcome patch_outcome) {
  switch (outcome) {
    case FileApplyOutcome::Applied: return "applied";
    case FileApplyOutcome::BaseDiffers: return "the installed file is not the patch's base";
    case FileApplyOutcome::PatchFailed: return std::string("patch: ") + PatchOutcomeText(patch_outcome);
    case FileApplyOutcome::ResultDiffers: return "the patched file is not the one the index names";
    case FileApplyOutcome::WriteFailed: return "the staged file cannot be created";
  }
  return "unknown";
}

}  // namespace delta
