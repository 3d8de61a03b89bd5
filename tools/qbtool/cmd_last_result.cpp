// qbtool last-result APPDIR: what the updater's last run in that install
// directory did, as the application reads it through the contract.
#include <cstdio>
#include <string>

#include "tools/qbtool/command.h"

#ifdef _WIN32
#include "platform/codepage.h"
#include "qbupdate/update_result.h"
#endif

namespace {

int RunLastResult(const qbtool::Args& args);

const qbtool::Command kLastResult = {"last-result", "APPDIR",
                                     "print the outcome of the updater's last run in APPDIR",
                                     &RunLastResult};
QBTOOL_COMMAND(kLastResult);

int RunLastResult(const qbtool::Args& args) {
  if (args.size() != 1 || args[0].empty()) return qbtool::Usage(kLastResult);
#ifdef _WIN32
  qbupdate::UpdateResult result;
  if (!qbupdate::ReadUpdateResult(platform::Utf8ToWide(args[0]), &result))
    return qbtool::Fail(args[0] + ": no readable record of a run (User Data\\config\\update-result.ini)");
  printf("outcome: %s (%d)\nbefore: %s\nafter: %s\ntime: %llu\n",
         qbupdate::UpdateOutcomeName(result.outcome), static_cast<int>(result.outcome),
         result.version_before.c_str(), result.version_after.c_str(),
         static_cast<unsigned long long>(result.time));
  return qbtool::kExitOk;
#else
  return qbtool::Fail("last-result reads a Windows install directory: run qbtool.exe under Windows");
#endif
}

}  // namespace
