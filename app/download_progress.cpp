#include "app/download_progress.h"

#include "app/app_process.h"
#include "qbupdate/updater_contract.h"

DownloadProgress::DownloadProgress(HWND window, DWORD process_id, const wchar_t* app_dir) {
  if (process_id == 0 || !IsApplicationWindow(window, process_id, app_dir)) return;
  window_ = window;
  message_ = RegisterWindowMessageW(qbupdate::kDownloadProgressMessageName);
}

void DownloadProgress::Tell(int64_t received, int64_t size) {
  const qbupdate::ProgressParameters p = qbupdate::DownloadProgressParameters(received, size);
  const uint32_t last = last_percent_.load();
  const bool grown = p.percent == qbupdate::kProgressPercentUnknown
                         ? received > last_bytes_.load()
                         : last == 0xFFFFFFFF || last == qbupdate::kProgressPercentUnknown ||
                               p.percent > last;
  if (grown) Post(received, size);
}

void DownloadProgress::Complete(int64_t size) {
  if (last_percent_.load() != 100) Post(size, size);
}

void DownloadProgress::Post(int64_t received, int64_t size) {
  if (message_ == 0) return;
  const qbupdate::ProgressParameters p = qbupdate::DownloadProgressParameters(received, size);
  last_percent_ = p.percent;
  last_bytes_ = received;
  PostMessageW(window_, message_, static_cast<WPARAM>(p.percent), static_cast<LPARAM>(p.bytes));
}
