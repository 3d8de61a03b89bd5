// qbtool patch OLD PATCH NEW SIZE: applies a changed file's patch from a
// delta package as the updater does, writing NEW only when the patch is
// whole and gives exactly SIZE bytes.
#include <cstdio>
#include <string>

#include "base/strings/string_number_conversions.h"
#include "delta/zstd_patch.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tools/qbtool/command.h"

namespace {

int RunPatch(const qbtool::Args& args);

const qbtool::Command kPatch = {"patch", "OLD PATCH NEW SIZE",
                                "apply a delta package's patch to an old file as the updater does",
                                &RunPatch};
QBTOOL_COMMAND(kPatch);

bool ReadWhole(const std::wstring& path, std::string* bytes) {
  platform::File f = platform::File::Open(path, platform::File::Access::ReadLocked);
  uint64_t size = 0;
  if (!f.IsOpen() || !f.GetSize(&size) || size > delta::kLargestPatchedFile) return false;
  bytes->resize(static_cast<size_t>(size));
  size_t done = 0;
  return size == 0 || (f.Read(&(*bytes)[0], bytes->size(), &done) && done == bytes->size());
}

int RunPatch(const qbtool::Args& args) {
  uint32_t size = 0;
  if (args.size() != 4 || !base::ParseUInt32(platform::Utf8ToWide(args[3]), &size))
    return qbtool::Usage(kPatch);
  std::string old_bytes;
  if (!ReadWhole(platform::Utf8ToWide(args[0]), &old_bytes))
    return qbtool::Fail(args[0] + ": cannot read it whole (missing, locked, or over " +
                        std::to_string(delta::kLargestPatchedFile) + " bytes)");
  platform::File patch = platform::File::Open(platform::Utf8ToWide(args[1]),
                                              platform::File::Access::Read);
  if (!patch.IsOpen()) return qbtool::Fail(args[1] + ": cannot open it");
  std::wstring out_path = platform::Utf8ToWide(args[2]);
  platform::File out = platform::File::Open(out_path, platform::File::Access::CreateNew);
  if (!out.IsOpen()) return qbtool::Fail(args[2] + ": cannot create it (it must not exist)");
  delta::PatchOutcome outcome = delta::ApplyPatch(
      old_bytes.data(), old_bytes.size(),
      [&patch](void* data, size_t capacity, size_t* got) { return patch.Read(data, capacity, got); },
      size, [&out](const void* data, size_t n) { return out.Write(data, n); });
  if (outcome != delta::PatchOutcome::Applied) {
    out.Close();
    platform::RemoveFile(out_path);
    return qbtool::Fail(args[1] + ": " + delta::PatchOutcomeText(outcome));
  }
  return qbtool::kExitOk;
}

}  // namespace
