// qbtool sha256 FILE: the digest that a signed manifest's "sha256" gives.
#include <stdio.h>

#include <string>
#include <vector>

#include "base/sha256.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "tools/qbtool/command.h"

namespace {

// Reads one file from start to end in pieces, feeds them to base::SHA256 and prints the digest in
// hexadecimal.
int RunSha256(const qbtool::Args& args);

const qbtool::Command kSha256 = {"sha256", "[--] FILE",
                                 "print the SHA-256 of a file as a signed build checks it",
                                 &RunSha256};
QBTOOL_COMMAND(kSha256);

// 1 MiB per read, so memory use does not grow with the file; the buffer is a vector to keep it off
// the stack.
constexpr size_t kChunk = size_t{1} << 20;

int RunSha256(const qbtool::Args& all) {
  const qbtool::Args args = qbtool::Operands(all);
  if (args.size() != 1) return qbtool::Usage(kSha256);
  platform::File file =
      platform::File::Open(platform::Utf8ToWide(args[0]), platform::File::Access::Read);
  if (!file.IsOpen()) return qbtool::Fail(args[0] + ": cannot open the file");
  base::SHA256 sha;
  std::vector<unsigned char> buffer(kChunk);
  for (;;) {
    size_t done = 0;
    if (!file.Read(buffer.data(), buffer.size(), &done)) {
      return qbtool::Fail(args[0] + ": cannot read the file");
    }
    if (done == 0) break;
    sha.Update(buffer.data(), done);
  }
  unsigned char digest[base::kSHA256Length];
  sha.Final(digest);
  printf("%s\n", base::SHA256DigestToHex(digest).c_str());
  return qbtool::kExitOk;
}

}  // namespace
