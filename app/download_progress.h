// The package download's progress, posted to the application's window as
// the contract describes (kDownloadProgressMessageName in
// include/qbupdate/updater_contract.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

class DownloadProgress {
 public:
  // Posts to nobody unless `window` belongs to `process_id` and that
  // process runs APPDIR\quorbin.exe.
  DownloadProgress(HWND window, DWORD process_id, const wchar_t* app_dir);

  // From the download's worker, at most once a second: a message when the
  // percentage has grown since the last one (or, with no size known, the
  // bytes).
  void Tell(int64_t received, int64_t size);
  // The download is complete: 100 percent, unless told already.
  void Complete(int64_t size);

 private:
  void Post(int64_t received, int64_t size);

  HWND window_ = nullptr;
  UINT message_ = 0;
  std::atomic<uint32_t> last_percent_{0xFFFFFFFF};
  std::atomic<int64_t> last_bytes_{-1};
};
