// The download engine's records: a cracked URL, a byte range of the
// resource, and a connection with its state. They are fixed-size fields of
// the job, so the contexts handed to WinINet stay valid for the whole job.
#pragma once

#include <stdint.h>

#include "download/download.h"

// Scheme numbers of the URL cracker; no other value is ever kept.
enum : int32_t {
  kSchemeFtp = 1,
  kSchemeHttp = 3,
  kSchemeHttps = 4,
};

// A target file's path: an application folder, and so the package's own
// folder in it, may lie deeper than MAX_PATH.
constexpr size_t kFilePathChars = 32768;
// Bytes that one connection may take in reads that completed at once before
// the others get their turn.
constexpr uint32_t kInlineBytesPerTurn = 2 * 1024 * 1024;
constexpr uint32_t kResponseTimeTrying = 0xFFFFFFFF;
// iContentLength of an answer whose Content-Length is not a plain number.
constexpr int64_t kBrokenLength = -2;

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
  // Where a query of the bytes that have arrived puts its count: WinINet
  // writes it when the query completes, which may be after the call.
  uint32_t dwAvailable;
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

