// Native stand-ins for the engine's few OS calls, so that the file, block
// and record logic builds and is tested natively.
#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "download/engine.h"
#include "platform/fs.h"

bool TargetVolumeFreeSpace(const wchar_t* path, uint64_t* bytes) {
  std::wstring dir(path);
  size_t slash = dir.rfind(L'/');
  if (slash == std::wstring::npos) return false;
  dir.resize(slash == 0 ? 1 : slash);
  return platform::FreeDiskSpace(dir, bytes);
}

uint32_t LastOsError() { return static_cast<uint32_t>(errno); }

void EngineStatusCallback(void*, uintptr_t, uint32_t, void*, uint32_t) {}
