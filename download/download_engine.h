// The download engine behind CDownload: one DownloadEngine runs one job. A
// worker thread drives WinINet in asynchronous mode through the connection
// state machine (the event loop in run_loop_win.cpp, the connections in
// connections_win.cpp, the handlers in state_handlers_win.cpp, the status
// callback in status_callback_win.cpp), writing into a target file that
// carries a resume record while a segmented download is under way
// (target_file.cpp).
//
// The job is one self-contained object: texts live in fixed buffers and the
// connection and block tables are fixed arrays inside it, so the contexts
// handed to WinINet stay valid for the whole job.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/written_prefix.h"
#include "download/connection.h"
#include "download/download.h"
#include "download/engine_text.h"
#include "download/read_size.h"
#include "platform/file.h"

namespace metalink {
struct FileEntry;
}

// Entry of the worker thread (argument: the job).
unsigned WorkerThread(void* job);
// WinINet's status callback (status_callback_win.cpp).
void EngineStatusCallback(void* handle, uintptr_t context, uint32_t status, void* information,
                          uint32_t length);

class DownloadEngine {
 public:
  // owner: the job whose OnStatus hears the statuses and whom the observer
  // is told of; none for the fronts' own jobs, whose status goes straight to
  // the log and the observer.
  explicit DownloadEngine(CDownload* owner = nullptr);
  ~DownloadEngine();
  DownloadEngine(const DownloadEngine&) = delete;
  DownloadEngine& operator=(const DownloadEngine&) = delete;

  // As CDownload's (download/download.h).
  bool Start(DownloadOptions options);
  bool Wait(uint32_t milliseconds = 0xFFFFFFFF);
  void Cancel();
  DownloadResult Result() const;
  platform::File TakeFile();
  // The status to the owner's OnStatus, or with no owner to ReportStatus.
  int OnStatus(DownloadStatus status, void* param = nullptr);

 private:
  // The engine's own parts outside this class, and its public face.
  friend class CDownload;
  friend struct FtpEngine;
  friend struct MetalinkEngine;
  friend class NotifiedJob;
  friend unsigned WorkerThread(void* job);
  friend void EngineStatusCallback(void* handle, uintptr_t context, uint32_t status,
                                   void* information, uint32_t length);
  // The engine's unit tests reach the working fields through their own job.
  friend class EngineTestJob;

  // Writes the status's log line and passes the status on to the observer:
  // CDownload::OnStatus's own behaviour.
  int ReportStatus(DownloadStatus status);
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

  CDownload* const m_pOwner;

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
  std::function<void(int64_t, int64_t)> m_progress;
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


