// installbench: the cost of installing a package whole or not at all,
// against unpacking it in place, in one process so that only the work is
// timed (bench/install_atomic.py drives it).
//   installbench inplace PACKAGE DIR   ExtractZipToDirectory into DIR
//   installbench staged PACKAGE DIR    InstallPackage into DIR, then the
//                                      removal of its backups
// Prints "seconds W" (and "cleanup C" for staged) and exits 0 on success.
#include <windows.h>

#include <cstdio>
#include <string>

#include "install/install_package.h"
#include "package/extract.h"
#include "platform/file.h"

namespace {

double Now() {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: installbench inplace|staged PACKAGE DIR\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  double start = Now();
  if (mode == L"inplace") {
    if (!package::ExtractZipToDirectory(argv[2], argv[3])) return 1;
    printf("seconds %.4f\n", Now() - start);
    return 0;
  }
  platform::File held = platform::File::Open(argv[2], platform::File::Access::ReadLocked);
  // Only the install is timed: no digest to check.
  if (!InstallPackage(held, argv[3], [] { return true; })) return 1;
  held.Close();
  double installed = Now();
  RemoveInstallLeftovers(argv[3]);
  printf("seconds %.4f\ncleanup %.4f\n", installed - start, Now() - installed);
  return 0;
}
