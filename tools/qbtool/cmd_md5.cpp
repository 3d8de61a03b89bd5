// qbtool md5 FILE: the digest that the updater compares with the manifest.
#include <stdio.h>

#include <string>

#include "package/file_md5.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tools/qbtool/command.h"

namespace {

// Prints the MD5 that package::ComputeFileMd5 gives for one file and, when that fails, looks at
// the path again to report a likely reason.
int RunMd5(const qbtool::Args& args);

const qbtool::Command kMd5 = {"md5", "[--] FILE", "print the MD5 digest of a file as the updater computes it",
                              &RunMd5};
QBTOOL_COMMAND(kMd5);

int RunMd5(const qbtool::Args& all) {
  const qbtool::Args args = qbtool::Operands(all);
  if (args.size() != 1) return qbtool::Usage(kMd5);
  std::wstring path = platform::Utf8ToWide(args[0]);
  wchar_t digest[package::kMd5TextBufferLength];
  if (!package::ComputeFileMd5(path.c_str(), digest)) {
    // The digest function only says no; name the likely reason.
    if (!platform::PathExists(path)) return qbtool::Fail(args[0] + ": no such file");
    if (platform::IsDirectory(path)) return qbtool::Fail(args[0] + ": is a directory");
    platform::File f = platform::File::Open(path, platform::File::Access::Read);
    uint64_t size = 0;
    if (f.IsOpen() && f.GetSize(&size)) {
      if (size == 0) return qbtool::Fail(args[0] + ": file is empty");
      if (size >= (uint64_t{1} << 31)) return qbtool::Fail(args[0] + ": file is 2 GiB or larger");
    }
    return qbtool::Fail(args[0] + ": cannot read the file");
  }
  printf("%s\n", platform::WideToUtf8(digest).c_str());
  return qbtool::kExitOk;
}

}  // namespace
