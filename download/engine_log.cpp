// The engine's log lines go through the process-wide log at level 0x4000000.
#include <stdarg.h>
#include <stdio.h>

#include "download/download.h"
#include "download/engine.h"

#if defined(QB_HAVE_UTIL)
#include "util/log.h"
#endif

void EngineLog(const char* format, ...) {
#if defined(QB_HAVE_UTIL)
  char line[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  WriteLog(kLogLevelDownload, "%s", line);
#else
  (void)format;
#endif
}
