#include "base/check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace base {
namespace internal {
namespace {

// Paths from __FILE__ are absolute; the part below the source tree is enough.
const char* RelativeSourcePath(const char* file) {
#ifdef QB_SOURCE_ROOT
  const size_t root_length = strlen(QB_SOURCE_ROOT);
  if (strncmp(file, QB_SOURCE_ROOT, root_length) == 0) return file + root_length;
#endif
  return file;
}

}  // namespace

void CheckFailed(const char* expression, const char* file, int line) {
  char message[1024];
  snprintf(message, sizeof(message), "%s(%d): Check failed: %s\n", RelativeSourcePath(file),
           line, expression);
  fputs(message, stderr);
  fflush(stderr);
#ifdef _WIN32
  OutputDebugStringA(message);
  // abort() of the Windows C runtime may show a message box in a GUI program;
  // the updater has no user interface, so end the process directly.
  TerminateProcess(GetCurrentProcess(), 3);
#endif
  abort();
}

}  // namespace internal
}  // namespace base
