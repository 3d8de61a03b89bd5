#include "install/install_lock.h"

#include <cstdint>

namespace {

// The mutex is named after the application directory, letter case folded
// as Windows compares paths; its name may not hold backslashes, so it
// carries a digest of the path (FNV-1a, 64 bits).
std::wstring LockName(const std::wstring& app_dir) {
  std::wstring folded = app_dir;
  while (!folded.empty() && (folded.back() == L'\\' || folded.back() == L'/')) folded.pop_back();
  if (!folded.empty()) CharUpperBuffW(&folded[0], static_cast<DWORD>(folded.size()));
  uint64_t hash = 14695981039346656037ULL;
  for (wchar_t c : folded) {
    hash = (hash ^ static_cast<uint16_t>(c == L'/' ? L'\\' : c)) * 1099511628211ULL;
  }
  wchar_t name[64];
  wsprintfW(name, L"Global\\qbupdate-install-%08lx%08lx", static_cast<unsigned long>(hash >> 32),
            static_cast<unsigned long>(hash & 0xFFFFFFFFu));
  return name;
}

}  // namespace

InstallLock::InstallLock(const std::wstring& app_dir) {
  mutex_ = CreateMutexW(nullptr, FALSE, LockName(app_dir).c_str());
  if (mutex_ == nullptr) return;
  DWORD waited = WaitForSingleObject(mutex_, 0);
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

InstallLock::~InstallLock() {
  if (held_) ReleaseMutex(mutex_);
  if (mutex_ != nullptr) CloseHandle(mutex_);
}
