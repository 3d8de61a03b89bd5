// qbtool release-state APPDIR: what a signed updater remembers of the
// answers it accepted for that install directory (per channel: the newest
// issue time, its expiry and version), and where: in the user's own
// registry for a per-user install, in APPDIR\.update for one that needs an
// administrator. Both places are shown; support reads which one holds what.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/qbtool/command.h"

#ifdef _WIN32
#include "platform/codepage.h"
#include "release/release_state.h"
#endif

namespace {

int RunReleaseState(const qbtool::Args& args);

const qbtool::Command kReleaseState = {
    "release-state", "APPDIR",
    "print what a signed updater remembers of the answers it accepted for APPDIR, in the "
    "user's registry (a per-user install) and in APPDIR\\.update (one that needs an "
    "administrator): \"CHANNEL ISSUED EXPIRES VERSION\" per channel",
    &RunReleaseState};
QBTOOL_COMMAND(kReleaseState);

#ifdef _WIN32
void PrintRecords(const std::vector<release::ChannelRecord>& records) {
  if (records.empty()) printf("  (none)\n");
  for (const release::ChannelRecord& r : records)
    printf("  %s %lld %lld %s\n", r.channel.c_str(), static_cast<long long>(r.issued),
           static_cast<long long>(r.expires), r.version.c_str());
}
#endif

int RunReleaseState(const qbtool::Args& args) {
  if (args.size() != 1 || args[0].empty() || args[0].compare(0, 2, "--") == 0)
    return qbtool::Usage(kReleaseState);
#ifdef _WIN32
  const std::wstring app_dir = platform::Utf8ToWide(args[0]);
  const std::wstring value = release::UserStateValueName(app_dir);
  if (value.empty()) return qbtool::Fail(args[0] + ": not a folder that can be opened");
  printf("user: HKEY_CURRENT_USER\\%s, value %s\n", platform::WideToUtf8(release::kUserStateKey).c_str(),
         platform::WideToUtf8(value).c_str());
  PrintRecords(release::LoadReleaseStateFrom(release::StatePlace::kUsersOwn, app_dir));
  printf("folder: %s\\.update\\release-state\n", args[0].c_str());
  PrintRecords(release::LoadReleaseStateFrom(release::StatePlace::kUpdateFolder, app_dir));
  return qbtool::kExitOk;
#else
  return qbtool::Fail("release-state reads a Windows install directory: run qbtool.exe under Windows");
#endif
}

}  // namespace
