// The FTP side of the connection states (Windows build): the asynchronous
// server connection, the open of the remote file, its size, the reads and
// their counting, and the restart command injected from the status
// callback. The state machine calls these from its FTP branches.
//
// WinINet under Wine differs from Windows in three ways that are absorbed
// here: the server connection and the reads complete at once (no
// request-complete notification follows, so their outcome is stored where
// the notification would have put it), the file open reports "pending" with
// a last error of 0, and FtpGetFileSize gives 0 (a SIZE command on a side
// connection stands in).
#pragma once

#include <stdint.h>

#include "download/download_engine.h"

// The job's FTP part: a friend of the job, reaching its session helpers.
struct FtpEngine {
  // StateOpen / StateOpenRange: opens the session and the server connection.
  // The result follows the engine's call pattern (false with ERROR_IO_PENDING:
  // the notification brings the handle).
  static bool StartConnection(DownloadEngine& job, DownloadConnection* connection);

  // StateSendBody / StateSendRangeBody: takes the connection handle from the
  // completion; false when none came.
  static bool TakeConnection(DownloadConnection* connection);

  // StateEndRequest / StateEndRangeRequest: opens the remote file (call pattern).
  static bool OpenRemoteFile(DownloadEngine& job, DownloadConnection* connection);

  // StateCheckResponse / StateCheckRangeResponse: takes the file handle from
  // the completion; false when the open failed.
  static bool TakeFile(DownloadConnection* connection);

  // StateCheckRangeResponse: as TakeFile, and the server must have accepted
  // the block's restart offset ("350" during this open).
  static bool TakeBlockFile(DownloadConnection* connection);

  // A failed first open whose last reply is "425": the server refused the
  // active data connection, so the job goes passive and gives up segments.
  static void NoteRefusedOpen(DownloadEngine& job, DownloadConnection* connection);

  // QueryContentLength's FTP branch: the size of the open file.
  static bool QuerySize(DownloadEngine& job, DownloadConnection* connection, int64_t* size);

  // StateRead: starts one read of readBuffers.dwBufferLength bytes (call pattern).
  static bool StartRead(DownloadEngine& job, DownloadConnection* connection);

  // StateReadDone: the bytes delivered (from the completion's error word) and
  // whether the read failed (its result word is 0). The count is also put
  // into readBuffers.dwBufferLength, where WriteData takes it.
  static void ReadOutcome(DownloadConnection* connection, uint32_t* bytes, bool* failed);

  // INTERNET_STATUS_RESPONSE_RECEIVED on an FTP connection (WinINet's thread).
  static void OnResponseReceived(DownloadEngine& job, DownloadConnection* connection);

 private:
  // The decoded path of the remote file.
  static bool RemotePath(DownloadEngine& job, DownloadConnection* connection, UrlRecord* record);
  // The size through "SIZE path" on a side connection.
  static bool SizeFromServer(DownloadEngine& job, DownloadConnection* connection, int64_t* size);
};
