// The download engine's face: one CDownload is one download job, run by a
// worker thread on options in, a result out; and the synchronous fronts that
// the rest of the updater downloads through. The engine's insides are
// download/download_engine.h and the headers beside it.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/file.h"

class CDownload;
class DownloadEngine;
class InetApi;
namespace base {
class WrittenPrefix;
}

// Job state and status notification in one.
enum class DownloadStatus {
  Idle = 0,
  ConnectingToServer = 1,
  ConnectedToServer = 2,
  CreatingFile = 3,
  FileCreated = 4,
  StartReceiving = 5,
  ReceivedData = 6,
  Complete = 7,
  Error = 8,
  UserCancel = 9,
};

// Observer: non-zero lets the job go on, zero ends the run.
typedef int (*DownloadCallback)(CDownload* job, DownloadStatus status, void* userData);

// Error classes (DownloadResult::error).
enum : uint32_t {
  kDownloadErrorNotFound = 1,
  kDownloadErrorDiskFull = 2,
  kDownloadErrorCreateFile = 3,
  kDownloadErrorTooLarge = 4,  // the body grew past DownloadOptions::maxBodyBytes
  kDownloadErrorRedirect = 5,  // more than kMaxRedirects hops, a loop, or https to another scheme
};

// Bound of the fronts' downloads when the caller gives none, and of an
// unsigned build's package: the largest archive that the updater reads (no
// ZIP64), the same bound that tools/publish and docs/server.md name.
constexpr int64_t kDefaultMaxDownloadBytes = (int64_t{1} << 31) - 1;

// Redirects a job follows from its URL; one more fails the job, and so does
// a redirect to a URL that it was already sent to.
constexpr int kMaxRedirects = 20;
// The longest that a retry waits: every retry of the fixed kind, and the
// ceiling of the growing ones (DownloadOptions::firstRetryDelayMs).
constexpr uint32_t kRetryDelayMs = 10000;

// Characters of a URL with its terminator: a longer URL is cut.
constexpr size_t kUrlChars = 2084;
// Characters of a front's temporary file path with its terminator.
constexpr size_t kPathBufferChars = 260;
// The most connections that one job opens.
constexpr int kMaxSlots = 10;
// What the first request of a job with bounded ranges asks for: room for a
// Metalink document, little to drop when the file goes on elsewhere, and
// little to wait for where each connection is capped, since the other
// connections open once its answer has named the size.
constexpr int64_t kFirstRangeBytes = 256 * 1024;

// What a job is asked to do: filled by the caller, handed to Start. Texts
// are cut to the job's buffers (the URL to 2083 characters, paths to 259).
struct DownloadOptions {
  std::wstring url;
  std::wstring filePath;
  bool useProxy = false;  // the user's preconfigured settings, else direct
  uint32_t maxConnections = 5;
  uint32_t timeLimitMs = 0;  // the whole run; 0 means none
  // Milliseconds without a body byte after which the run ends (UserCancel),
  // counted from the run's start and from each piece written; 0 means none.
  uint32_t stallLimitMs = 0;
  // Most body bytes the job writes, counted after content decoding (a
  // gzip body counts as it lands in the file); 0 means no bound. A size
  // announced above it fails the job before the file is opened, a body
  // that outgrows it fails the job at that piece and the file is deleted
  // (a given file is emptied).
  int64_t maxBodyBytes = 0;
  // When not 0, a server whose size differs from it is treated as failed.
  int64_t expectedLength = 0;
  // Range requests name the block's end ("bytes=a-b") and are answered by
  // that range: a block that ends early, or is split, leaves at most the
  // rest of the block in flight, where an open-ended answer runs on to the
  // end of the resource (and WinINet under Wine reads it all when the
  // request is closed). The first request asks for the first
  // kFirstRangeBytes; a server without ranges answers it whole.
  bool boundedRanges = false;
  // 0: every retry waits kRetryDelayMs. Else a connection's first retry in
  // a row waits this long and each further one twice the one before, up to
  // kRetryDelayMs; and a first answer that does not bring the first missing
  // byte (a resumed file) is followed by its block's request at once.
  uint32_t firstRetryDelayMs = 0;
  // Told after every piece how much of the target is final (see
  // base/written_prefix.h), for a reader that hashes it meanwhile; the
  // caller's, alive until the job ends. Not for a Metalink document.
  base::WrittenPrefix* writtenPrefix = nullptr;
  DownloadCallback callback = nullptr;  // the observer, or none
  void* userData = nullptr;             // passed to the observer
  // Told on the worker, whenever the observer would hear ReceivedData (at
  // most about once a second), the bytes of the resource in the file
  // (resumed ones included) and its size (-1 while no server named it);
  // must not block. None: nothing is told.
  std::function<void(int64_t received, int64_t size)> progress;
  std::wstring referer;
  const wchar_t* cookie = nullptr;  // the caller's, alive until the job ends
  // A body makes the request a POST; the caller's, alive until the job ends.
  const void* body = nullptr;
  uint32_t bodyLength = 0;
  std::wstring contentType;
  std::wstring userName;  // used when the URL carries none
  std::wstring password;
  std::wstring proxy;      // an explicit proxy list for each session
  std::wstring userAgent;  // empty: "download_agent"
  // A target the caller opened (a new, empty file of its own): used in
  // place of opening filePath, written from its start, never resumed, and
  // handed back by TakeFile when the job ends.
  platform::File file;
  InetApi* inet = nullptr;  // WinINet or a test's stand-in; none means the real one
};

// What a job did, or has done so far when an observer asks.
// Why a job that did not complete stopped where no error class says more.
enum class DownloadStop : uint32_t {
  None = 0,       // it completed, failed on an answer, or still runs
  TimeLimit = 1,  // timeLimitMs passed
  Stall = 2,      // no body byte for stallLimitMs
  Cancel = 3,     // Cancel() was called
};

struct DownloadResult {
  DownloadStatus status = DownloadStatus::Idle;
  DownloadStop stop = DownloadStop::None;
  // The last platform error a request of the job failed with (WinINet's
  // 12007 for a name that does not resolve, 12029 for a refused connection),
  // 0 for none; retries counts the requests sent again after one failed.
  uint32_t lastError = 0;
  uint32_t retries = 0;
  int64_t size = -1;      // the resource's size, -1 while no server named it
  int64_t received = 0;   // bytes of the resource in the file, resumed ones included
  int64_t resumed = 0;    // of those, bytes that an earlier job had left
  bool segmented = false;  // the server took byte ranges
  uint32_t error = 0;      // error class, 0 for none
  int32_t httpStatus = -1;  // of the last first answer, -1 before any
  int64_t serverDate = 0;   // its Date header in Unix seconds, 0 for none
  std::wstring filePath;  // where the job writes (a Metalink document while it is fetched)
  std::wstring fileName;  // suggested by the server or the Metalink entry
};


class CDownload {
 public:
  CDownload();
  virtual ~CDownload();
  CDownload(const CDownload&) = delete;
  CDownload& operator=(const CDownload&) = delete;

  // Starts the worker on these options; false when a job already runs or
  // the URL is not an FTP, HTTP or HTTPS one. The job is used for one run.
  bool Start(DownloadOptions options);
  // Waits up to `milliseconds` for the worker to end, then closes the
  // thread and stop-event handles; false (handles kept) when it still runs.
  bool Wait(uint32_t milliseconds = 0xFFFFFFFF);
  // Asks a running worker to stop; the job then ends UserCancel.
  void Cancel();
  DownloadResult Result() const;
  // The options' file, back from the job once it has ended.
  platform::File TakeFile();
  // Writes the status's log line and passes the status on to the observer;
  // the engine calls it for every status of the job.
  virtual int OnStatus(DownloadStatus status, void* param = nullptr);

 private:
  std::unique_ptr<DownloadEngine> m_engine;
};

// Synchronous fronts: one connection, a 5000 ms limit, a plain GET.
bool DownloadToFile(const wchar_t* url, const wchar_t* path, bool useProxy);
// The same into a file the caller opened (see DownloadOptions::file); the file
// stays open in *file. On failure the file may hold part of a body.
bool DownloadToOpenFile(const wchar_t* url, const wchar_t* path, platform::File* file,
                        bool useProxy, int64_t maxBytes);
// outPath: 260 characters; receives the downloaded file's path on success.
// The file is a new one in the run's private temporary folder, kept open
// (see download/temp_files.h); at most maxBytes body bytes are accepted.
bool DownloadToTempFile(const wchar_t* url, wchar_t* outPath, int64_t maxBytes);
bool DownloadToTempFile(const wchar_t* url, wchar_t* outPath);  // kDefaultMaxDownloadBytes
// The body of at most maxBytes in memory, by way of a temporary file that
// is read through the handle that wrote it and deleted at once.
bool DownloadToMemory(const wchar_t* url, int64_t maxBytes, std::string* body);
// The same, with the answer's Date header in Unix seconds (0: none) for a
// caller that judges a time against the server's clock too.
bool DownloadToMemory(const wchar_t* url, int64_t maxBytes, std::string* body, int64_t* serverDate);
bool IsProxyEnabled();
// One job of these options, into options.filePath opened by path, so that
// a segmented download that is cut leaves its resume record there and the
// next call with the same path goes on from it. The caller owns the folder
// and what may be in it.
bool DownloadToResumableFile(DownloadOptions options, DownloadResult* result);

