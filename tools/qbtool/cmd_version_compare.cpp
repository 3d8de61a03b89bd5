// qbtool version-compare A B: how the updater orders two version texts.
#include <stdio.h>

#include <memory>

#include "base/version/version.h"
#include "tools/qbtool/command.h"

namespace {

int RunVersionCompare(const qbtool::Args& args);

const qbtool::Command kCommand = {
    "version-compare", "[--] A B",
    "print -1, 0 or 1 as version A is lower than, equal to or greater than B; "
    "\"invalid\" (exit 2) unless both are four dotted numbers 0-65535",
    &RunVersionCompare};
QBTOOL_COMMAND(kCommand);

int RunVersionCompare(const qbtool::Args& all) {
  const qbtool::Args args = qbtool::Operands(all);
  if (args.size() != 2) return qbtool::Usage(kCommand);
  // Version texts are ASCII; the bytes are given as they came.
  const std::unique_ptr<base::Version> a = base::Version::ParseVersion(args[0]);
  const std::unique_ptr<base::Version> b = base::Version::ParseVersion(args[1]);
  if (!a || !b) {
    printf("invalid\n");
    return qbtool::kExitUsage;
  }
  printf("%d\n", a->Compare(*b));
  return qbtool::kExitOk;
}

}  // namespace
