// The download engine: one CDownload is one download job. A worker thread
// drives WinINet in asynchronous mode through the connection state machine
// (the event loop in run_loop_win.cpp, the connections in connections_win.cpp,
// the handlers in state_handlers_win.cpp, the status callback in
// status_callback_win.cpp), writing into a target file that carries a resume
// record while a segmented download is under way (target_file.cpp).
//
// The job is one self-contained object: texts live in fixed buffers and the
// connection and block tables are fixed arrays inside it, so the contexts
// handed to WinINet stay valid for the whole job.
#pragma once

#include <stdint.h>

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/written_prefix.h"
#include "download/download_limits.h"
#include "download/read_size.h"
#include "platform/file.h"

class CDownload;
class InetApi;
namespace metalink {
struct FileEntry;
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

// Error classes in m_nError.
enum : uint32_t {
  kDownloadErrorNotFound = 1,
  kDownloadErrorDiskFull = 2,
  kDownloadErrorCreateFile = 3,
  kDownloadErrorTooLarge = 4,  // the body grew past m_iMaxBodyBytes
  kDownloadErrorRedirect = 5,  // more than kMaxRedirects hops, a loop, or https to another scheme
};

// Redirects a job follows from its URL; one more fails the job, and so does
// a redirect to a URL that it was already sent to.
constexpr int kMaxRedirects = 20;
// The longest that a retry waits: every retry of the fixed kind, and the
// ceiling of the growing ones (DownloadOptions::firstRetryDelayMs).
constexpr uint32_t kRetryDelayMs = 10000;

// Scheme numbers of the URL cracker; no other value is ever kept.
enum : int32_t {
  kSchemeFtp = 1,
  kSchemeHttp = 3,
  kSchemeHttps = 4,
};

constexpr size_t kUrlChars = 2084;
constexpr size_t kPathBufferChars = 260;
// A target file's path: an application folder, and so the package's own
// folder in it, may lie deeper than MAX_PATH.
constexpr size_t kFilePathChars = 32768;
constexpr int kMaxSlots = 10;
// Bytes that one connection may take in reads that completed at once before
// the others get their turn.
constexpr uint32_t kInlineBytesPerTurn = 2 * 1024 * 1024;
constexpr uint32_t kResponseTimeTrying = 0xFFFFFFFF;
// What the first request of a job with bounded ranges asks for: room for a
// Metalink document, little to drop when the file goes on elsewhere, and
// little to wait for where each connection is capped, since the other
// connections open once its answer has named the size.
constexpr int64_t kFirstRangeBytes = 256 * 1024;
// iContentLength of an answer whose Content-Length is not a plain number.
constexpr int64_t kBrokenLength = -2;

// One cracked URL.
struct UrlRecord {
  uint16_t nPort;
  int32_t nScheme;
  wchar_t szScheme[32];
  wchar_t szUrlPath[2048];
  wchar_t szExtraInfo[2048];
  wchar_t szPassword[128];
  wchar_t szHostName[256];
  wchar_t szUserName[128];
  uint32_t dwResponseTime;  // 0 untried, kResponseTimeTrying, else ms to first accepted answer
  bool bFailed;             // this URL's server must not be used again
  int32_t nLastStatus;      // HTTP status of the last answer, -1 before any
};

// One byte range of the resource. The in-memory fields are also the layout
// of a block in the resume record (32 bytes, little-endian).
struct DownloadBlock {
  int32_t bClaimed;   // a connection has taken the block
  int32_t bActive;    // a connection is reading data for it
  int64_t iStart;     // first offset not yet put aside
  int64_t iEnd;       // last offset, inclusive
  int64_t iReceived;  // bytes written from iStart on
};
static_assert(sizeof(DownloadBlock) == 32, "a block is 32 bytes in the resume record");

inline int64_t MissingBytes(const DownloadBlock& b) { return b.iEnd - b.iStart - b.iReceived + 1; }

// Same members as the platform's narrow read descriptor (40 bytes on the
// 32-bit target), so the asynchronous read can fill it in place.
struct InetReadBuffers {
  uint32_t dwStructSize;
  InetReadBuffers* Next;
  const char* lpcszHeader;
  uint32_t dwHeadersLength;
  uint32_t dwHeadersTotal;
  void* lpvBuffer;
  uint32_t dwBufferLength;
  uint32_t dwBufferTotal;
  uint32_t dwOffsetLow;
  uint32_t dwOffsetHigh;
};

// Connection states; a handler per state in state_handlers_win.cpp.
enum class ConnectionState : int32_t {
  StateOpen = 0,                // start the request for the whole resource
  StateSendBody = 1,            // FTP: take the connection handle; HTTP: write the body
  StateEndRequest = 2,          // HTTP: end the request; FTP: open the remote file
  StateCheckResponse = 3,       // judge the first answer, set up the transfer
  StateOpenRange = 4,           // start a request for the connection's block
  StateSendRangeBody = 5,       // as StateSendBody
  StateEndRangeRequest = 6,     // as StateEndRequest
  StateCheckRangeResponse = 7,  // judge the answer to a block request
  StateRead = 8,                // start one read
  StateReadDone = 9,            // store what the read delivered
  StateFinished = 10,           // the block or the whole transfer has ended
  StateCount
};
constexpr size_t kConnectionStateCount = static_cast<size_t>(ConnectionState::StateCount);
extern const char* const kConnectionStateNames[kConnectionStateCount];
inline const char* StateName(ConnectionState state) {
  return kConnectionStateNames[static_cast<size_t>(state)];
}

enum class ConnectionHandles { Request, All };

// One connection. Fields written by the status callback (on WinINet's
// threads) are read by the worker only after hEvent was signalled.
struct DownloadConnection {
  uint32_t dwAsyncError;
  uintptr_t dwAsyncResult;
  uint32_t dwCreated;
  void* hEvent;       // a slot whose hEvent is none is free
  void* hRetryTimer;  // armed while a retry is pending
  void* hSession;
  void* hConnect;
  void* hRequest;
  UrlRecord* pUrl;
  bool bMirror;
  ConnectionState eState;  // changed only by CDownload::SetState
  wchar_t* pszRedirect;  // where redirect targets are copied, or none
  bool bRangesSupported;
  int64_t iContentLength;  // size reported to this connection, -1 before any
  unsigned char* buffer;  // kReadBufferSize bytes, the slot's own
  uint32_t nReadSize;     // what the next read asks for (NextReadSize)
  uint32_t dwReadStart;   // tick count when the pending read started
  // A piece was cut at the block's end (the block was split while the read
  // was under way): the stream is past the block, not at its successor.
  bool bStreamPastBlock;
  // Last offset that a bounded Range asked for (m_bBoundedRanges), -1 when
  // the request is open-ended or has no Range.
  int64_t iRequestedEnd;
  // Last offset of the resource that the accepted answer carries.
  int64_t iAnswerEnd;
  // Retries since this connection last brought a byte.
  uint32_t nRetriesInRow;
  DownloadBlock* pBlock;
  InetReadBuffers readBuffers;
  wchar_t szLastResponse[kUrlChars];
};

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
  // Writes the status's log line and passes the status on to the observer.
  virtual int OnStatus(DownloadStatus status, void* param = nullptr);

  // --- the engine's side: its parts outside the job class (the FTP and
  // Metalink parts, the status callback, the worker's entry) reach the job
  // through these, never through its fields ---
  // The worker's whole life: Run, then the file finished, the connection
  // limit given back and the observer told, even when Run threw.
  void RunWorker();
  bool IsLiveSlot(const void* context) const;
  InetApi& Inet();
  bool CrackUrl(const wchar_t* url, UrlRecord* record, bool decode);
  // The URL that the job's requests go to: a redirect's target once one was
  // followed, else m_szUrl.
  const wchar_t* CurrentUrl() const;
  // A WinINet session of the job's user agent and proxy choice.
  void* OpenInternet(uint32_t flags);
  // A server connection for url, with the URL's credentials or else the
  // job's; context goes to the status callback.
  void* ConnectTo(void* session, const UrlRecord& url, uintptr_t context);
  bool OpenSession(DownloadConnection* connection);
  // Takes the status callback off a connection's WinINet handles and closes
  // them (off the worker: a close can wait on the network); the fields are
  // cleared. Request: the request alone, the server connection stays.
  void CloseHandles(DownloadConnection* connection, ConnectionHandles which);
  // Ends a slot's retry timer, takes its event (so a late notification
  // finds no live slot), closes its WinINet handles and then the event: the
  // one way a slot is given up. Its block is the caller's.
  void FreeSlot(DownloadConnection* connection);
  // FTP: the server refused the data connection the client offered; from
  // now on the server offers it (passive), and the file comes in one piece.
  void UsePassiveTransfers(DownloadConnection* connection);
  // Adds connections in `state` until `open` and the added ones make
  // m_nMaxConnections, or until one cannot be added.
  void FillConnections(ConnectionState state, uint32_t open);
  void FinishFile();
  // --- Metalink (metalink_job_win.cpp) ---
  // The document is fetched into documentPath in place of the target:
  // sequentially, its size not the target's, the observer hearing nothing.
  void DivertToDocument(DownloadConnection* connection, const wchar_t* documentPath);
  // The document is in: the observer hears again, and the count starts over.
  void EndDocument();
  // Reads the mirror URLs of entry m_nMetalinkIndex of the document at
  // m_szFilePath into m_mirrors (and its name into m_szFileName) and
  // deletes the document file. True when at least one mirror was taken.
  bool ReadMetalinkDocument();
  // m_szFilePath names the job's own target again; false when it did.
  bool RestoreTarget();

 private:
  // The engine's unit tests reach the working fields through their own job.
  friend class EngineTestJob;

  void Reset();
  // Closes the worker's thread and stop event handles: the one place they end.
  void CloseThreadHandles();
  // The options into the fields below.
  void TakeOptions(DownloadOptions&& options);

  // --- parameters (see DownloadOptions) ---
  wchar_t m_szUrl[kUrlChars];
  wchar_t m_szFilePath[kFilePathChars];
  bool m_bUseProxy;
  uint32_t m_nMaxConnections;
  uint32_t m_dwTimeLimit;
  uint32_t m_dwStallLimit;
  DownloadCallback m_pfnCallback;
  void* m_pUserData;
  wchar_t m_szReferer[kUrlChars];
  const wchar_t* m_pszCookie;
  const void* m_pBody;
  uint32_t m_nBodyLength;
  wchar_t m_szContentType[kPathBufferChars];
  wchar_t m_szUserName[128];
  wchar_t m_szPassword[128];
  wchar_t m_szProxy[kUrlChars];
  wchar_t m_szUserAgent[kUrlChars];
  int64_t m_iExpectedLength;
  int64_t m_iMaxBodyBytes;
  bool m_bBoundedRanges;
  uint32_t m_dwFirstRetryDelay;
  base::WrittenPrefix* m_pWrittenPrefix;
  platform::File m_hGivenFile;

  // --- working state and results ---
  DownloadStatus m_eStatus;
  void* m_hThread;
  void* m_hStopEvent;
  int64_t m_iContentLength;
  int64_t m_iReceivedContentLength;
  int64_t m_iResumedLength;
  bool m_bRandomAccess;
  bool m_bNotify;
  DownloadStatus m_eLastNotified;
  uint32_t m_nError;
  DownloadStop m_eStop;
  uint32_t m_dwLastError;
  uint32_t m_nRetries;
  int32_t m_nHttpStatus;
  uint32_t m_nSpeed;
  int64_t m_iElapsed;
  int64_t m_iRemaining;
  wchar_t m_szFileName[kPathBufferChars];
  wchar_t m_szResponseType[kPathBufferChars];

  // --- session and request ---
  UrlRecord m_urlMain;
  uint32_t m_dwConnectFlags;
  uint64_t m_ftLastModified;  // FILETIME units
  int64_t m_iServerDate;      // Unix seconds of the last first answer's Date, 0 for none
  bool m_bLastModified;
  wchar_t m_szRedirectUrl[kUrlChars];
  // The URLs the job was sent to by redirects, in order.
  std::vector<std::wstring> m_redirects;
  InetApi* m_pInet;  // WinINet or a test's stand-in; none means the real one

  // --- connections and run timing ---
  DownloadConnection m_connectionSlots[kMaxSlots];
  // The read buffer of each slot, made when the slot is first taken and
  // kept until the job goes: no read and no reconnection allocates.
  std::unique_ptr<unsigned char[]> m_slotBuffers[kMaxSlots];
  std::vector<DownloadConnection*> m_connections;
  uint32_t m_dwRunStart;
  uint32_t m_dwLastProgress;
  uint32_t m_dwLastData;  // tick count of the last piece written, or of the run start
  uint32_t m_nBytesSinceSample;
  std::vector<std::pair<uint32_t, uint32_t>> m_samples;  // (bytes, milliseconds)
  int64_t m_tStart;

  // --- target file and blocks ---
  platform::File m_hFile;
  bool m_bGivenFile;  // m_hFile is the caller's m_hGivenFile
  DownloadBlock m_blockSlots[kMaxSlots];
  std::vector<DownloadBlock*> m_blocks;
  // Length of the resume record that the file ends with at m_iContentLength,
  // as this job last wrote or read it; 0 when none is known.
  size_t m_nRecordLength = 0;

  // --- Metalink ---
  bool m_bMetalink;
  int32_t m_nMetalinkIndex;
  int32_t m_nMetalinkFiles;
  wchar_t m_szMetalinkTarget[kFilePathChars];
  std::vector<UrlRecord> m_mirrors;

  // --- target file, blocks and resume record (target_file.cpp) ---
  bool OpenTargetFile();
  bool AssignBlock(DownloadConnection* connection, const int64_t* predecessorEnd);
  // The last offset that an open request on the block may still bring, -1
  // when none is open.
  int64_t InFlightEnd(const DownloadBlock* block) const;
  void ReleaseBlock(DownloadConnection* connection);
  bool WriteData(DownloadConnection* connection);
  // False (and the error class set) when bytes exceed m_iMaxBodyBytes.
  bool WithinBodyBound(int64_t bytes);
  bool ReadResumeRecord();
  void StripResumeRecord();
  void WriteResumeRecord();
  // Tells m_pWrittenPrefix how far the target is final now.
  void ReportWrittenPrefix();
  // Every change of the target's length: one that cuts into what was
  // reported final is reported first.
  void SetFileSize(uint64_t size);

  // --- request headers (request_headers.cpp) ---
  void BuildRequestHeaders(DownloadConnection* connection, wchar_t* buffer, size_t capacity,
                           bool acceptEncoding);

  // --- session, request, state machine (Windows build) ---
  bool SendRequest(DownloadConnection* connection);
  int32_t QueryStatusCode(DownloadConnection* connection);
  bool QueryContentLength(DownloadConnection* connection);
  // The Content-Range of a 206 answer; false when it has none or none of
  // the form "bytes first-last/total".
  bool QueryContentRange(DownloadConnection* connection, int64_t* first, int64_t* last,
                         int64_t* total);
  bool QueryRangeSupport(DownloadConnection* connection);
  bool QueryLastModified(DownloadConnection* connection);
  void QueryServerDate(DownloadConnection* connection);
  bool QueryContentType(DownloadConnection* connection);
  bool IsMetalinkResponse(DownloadConnection* connection);
  bool QueryFileName(DownloadConnection* connection);
  bool ParseDispositionFileName(wchar_t* text);

  void Run();
  bool AddConnection(ConnectionState initialState);
  void CloseConnection(size_t index);
  void CloseAllConnections();
  // The chosen Metalink entry's file count, and when usable its name and
  // the mirrors whose URLs crack.
  void TakeMetalinkEntry(const metalink::FileEntry& entry, bool usable);
  // After the run: a document whose fetch did not get to its end (time
  // limit, stop, failure) is deleted as well, and m_szFilePath names the
  // job's own target again.
  void DropUnreadDocument();
  bool ScheduleRetry(size_t index, bool counted);
  void ExtendReceiveTimeouts();
  bool ChooseUrl(DownloadConnection* connection);

  void ClearAll();
  bool RunHandler(size_t index, ConnectionState state);
  // The speed samples, elapsed and remaining time, after a wait at `now`.
  void SampleSpeed(uint32_t now, uint32_t* sampleStart);
  bool OnStateOpen(size_t index);
  bool OnStateSendBody(size_t index);
  bool OnStateEndRequest(size_t index);
  bool OnStateCheckResponse(size_t index);
  bool AcceptFirstAnswer(size_t index);
  bool OnStateOpenRange(size_t index);
  bool OnStateSendRangeBody(size_t index);
  bool OnStateEndRangeRequest(size_t index);
  bool OnStateCheckRangeResponse(size_t index);
  bool AcceptRangeAnswer(size_t index);
  // The resource's size by a block's answer, false when the answer does not
  // fit the request; sets the last offset the answer carries.
  bool RangeAnswerSize(DownloadConnection* connection, int64_t* full);
  // The size and range of the answer to a bounded first request; false
  // when its Content-Range is not the start of the resource it asked for.
  bool TakeFirstRange(DownloadConnection* connection);
  bool OnStateRead(size_t index);
  bool OnStateReadDone(size_t index);
  bool OnStateFinished(size_t index);
  enum class RequestFor { Resource, Block };
  bool StartRequest(size_t index, RequestFor what);
  bool SendBody(size_t index, RequestFor what);
  bool RetryRequest(size_t index, RequestFor what);
  bool WriteRequestBody(DownloadConnection* connection);
  bool EndRequest(size_t index, ConnectionState next);
  bool CloseAndAdd(size_t index, ConnectionState state);
  // A 3xx answer with a Location: the job goes on there with a new
  // connection; false (the run fails) past kMaxRedirects, on a loop, or on
  // a way from https to anything else.
  bool FollowRedirect(size_t index);
  bool AfterAsyncCall(size_t index, bool ok);
  // False, with the state whose handler failed, when an inline read failed.
  bool ContinueInline(size_t index, ConnectionState* failed);
  bool m_bCompletedInline = false;  // the last read completed at once
  bool m_bEventKnownReset = false;  // no notification can have signalled the event since its reset
  // The one place a connection changes state; logs the new state by name.
  void SetState(DownloadConnection* connection, ConnectionState state);
  // The one place the job's status changes.
  void SetStatus(DownloadStatus status) { m_eStatus = status; }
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

// Entry of the worker thread (argument: the job).
unsigned WorkerThread(void* job);

// Parts of the engine that need no network, exposed for tests.
namespace download_internal {
// Copies src into dst (capacity characters incl. terminator), cut to fit.
void CopyCut(wchar_t* dst, size_t capacity, const wchar_t* src);
// Appends src to dst (capacity incl. terminator), cut to the room left.
void AppendCut(wchar_t* dst, size_t capacity, const wchar_t* src);
// Steps 1-4 of reading a Content-Disposition file name: moves the value of
// filename= to the start of text; false when there is none.
bool ExtractDispositionValue(wchar_t* text);
// Decimal number after optional white space and sign; stops at the first
// other character; no digits give 0.
int64_t ParseDecimal(const wchar_t* text);
// A Content-Length that is a plain non-negative decimal number.
bool ParseContentLength(const wchar_t* text, int64_t* value);
// "bytes first-last/total" with plain decimal numbers, first <= last < total.
bool ParseContentRange(const wchar_t* text, int64_t* first, int64_t* last, int64_t* total);
// A URL for the log: the password of a user:password@ part and the value of
// each query parameter replaced by "***", the fragment left out (signed
// download URLs carry their tokens in the query).
void RedactUrl(const wchar_t* url, wchar_t* out, size_t capacity);
// The absolute URL that a Location names, read against the URL of the
// request (scheme://host:port/path?query): an absolute one as it is, a
// network-path, absolute-path, query-only or relative one joined with it.
std::wstring ResolveLocation(const wchar_t* scheme, const wchar_t* host, uint16_t port,
                             const wchar_t* path, const wchar_t* location);
}  // namespace download_internal
