// qbtool info FILE.exe: what a built updater trusts, read from its file: the
// update host, the release keys (fingerprints) and whether it installs
// unsigned releases; so a publisher can check what they ship.
#include <stdio.h>

#include <string>

#include "release/build_info.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "tools/qbtool/command.h"

namespace {

int RunInfo(const qbtool::Args& args);

const qbtool::Command kInfo = {
    "info", "QBUPDATE.EXE",
    "show the update host, release keys (SHA-256 fingerprints) and unsigned-release policy "
    "a built updater carries",
    &RunInfo};
QBTOOL_COMMAND(kInfo);

// Far more than the updater's size.
constexpr uint64_t kMaxProgramBytes = uint64_t{256} << 20;

int RunInfo(const qbtool::Args& args) {
  if (args.size() != 1 || args[0].compare(0, 2, "--") == 0) return qbtool::Usage(kInfo);
  platform::File file =
      platform::File::Open(platform::Utf8ToWide(args[0]), platform::File::Access::Read);
  uint64_t size = 0;
  if (!file.IsOpen() || !file.GetSize(&size))
    return qbtool::Fail(args[0] + ": cannot read the file");
  if (size > kMaxProgramBytes) return qbtool::Fail(args[0] + ": too large for an updater");
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  if (size != 0 && (!file.ReadAt(0, &bytes[0], bytes.size(), &done) || done != bytes.size()))
    return qbtool::Fail(args[0] + ": cannot read the file");
  release::BuildInfo info;
  if (!release::FindBuildInfo(bytes, &info))
    return qbtool::Fail(args[0] + ": no build information: not an updater of this project");
  printf("update host: %s\n", info.host.c_str());
  printf("release keys: %zu\n", info.keys.size());
  for (const release::ReleaseKey& key : info.keys)
    printf("  key sha256:%s\n", release::KeyFingerprint(key).c_str());
  printf("unsigned releases: %s\n",
         info.unsigned_allowed ? "INSTALLED (built without release keys)" : "refused");
  return qbtool::kExitOk;
}

}  // namespace
