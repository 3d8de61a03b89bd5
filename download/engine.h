// Internal glue of the download engine: the log, the status callback entry
// and the register of running jobs that it checks.
#pragma once

#include <stdint.h>

#include <string>

// Writes one engine line (level 0x4000000) through the process-wide log.
void EngineLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Entry for the WinINet status callback; checks that context is a live
// connection slot of a running job before touching it.
void EngineStatusCallback(void* handle, uintptr_t context, uint32_t status, void* information,
                          uint32_t length);
// A running job registers itself so that the callback can check contexts.
// Unregistering waits for the notifications at work on the job to end.
void RegisterLiveJob(class DownloadEngine* job);
void UnregisterLiveJob(class DownloadEngine* job);

// For one notification: the running job whose live slot the context is, or
// none; the job stays registered while this lives.
class NotifiedJob {
 public:
  explicit NotifiedJob(const void* context);
  ~NotifiedJob();
  NotifiedJob(const NotifiedJob&) = delete;
  NotifiedJob& operator=(const NotifiedJob&) = delete;
  class DownloadEngine* get() const;

 private:
  int entry_ = -1;
};
