// qbtool patch OLD PATCH NEW BASE_SIZE BASE_SHA256 RESULT_SIZE RESULT_SHA256:
// applies a changed file's patch from a delta package as the updater does,
// with the fields of its index line; NEW stays only when OLD is the base and
// the result is the one named.
#include <string>

#include "delta/delta_index.h"
#include "delta/file_apply.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tools/qbtool/command.h"

namespace {

int RunPatch(const qbtool::Args& args);

const qbtool::Command kPatch = {
    "patch", "OLD PATCH NEW BASE_SIZE BASE_SHA256 RESULT_SIZE RESULT_SHA256",
    "apply a delta package's patch to an old file as the updater does", &RunPatch};
QBTOOL_COMMAND(kPatch);

int RunPatch(const qbtool::Args& args) {
  if (args.size() != 7) return qbtool::Usage(kPatch);
  // The fields go through the index's own parser, as the updater reads them.
  std::string error;
  delta::DeltaIndex index;
  const std::string line = "qbupdate-delta-v1\nbase\t1.0.0.0\npatch\t" + args[3] + "\t" + args[4] +
                           "\t" + args[5] + "\t" + args[6] + "\tnew\n";
  if (!delta::ParseDeltaIndex(line, &index, &error)) return qbtool::Usage(kPatch);
  platform::File patch_file = platform::File::Open(platform::Utf8ToWide(args[1]),
                                                   platform::File::Access::Read);
  uint64_t patch_size = 0;
  std::string patch_bytes;
  if (!patch_file.IsOpen() || !patch_file.GetSize(&patch_size) ||
      patch_size > delta::kLargestPatchedFile ||
      !delta::ReadWhole(patch_file, patch_size, &patch_bytes))
    return qbtool::Fail(args[1] + ": cannot read it");
  const std::wstring out_path = platform::Utf8ToWide(args[2]);
  if (platform::InspectPath(out_path) != platform::PathKind::Missing)
    return qbtool::Fail(args[2] + ": it must not exist");
  delta::PatchOutcome patch_outcome;
  const delta::FileApplyOutcome outcome =
      delta::ApplyFilePatch(platform::Utf8ToWide(args[0]), index.patches[0], patch_bytes,
                            out_path, delta::FileTimes(), &patch_outcome);
  if (outcome != delta::FileApplyOutcome::Applied) {
    platform::RemoveFile(out_path);
    return qbtool::Fail(args[0] + ": " + delta::FileApplyText(outcome, patch_outcome));
  }
  return qbtool::kExitOk;
}

}  // namespace
