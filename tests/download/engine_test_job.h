// A job whose working fields and steps the engine's unit tests reach: the
// fields are private to the engine, this job is its tests' way in.
#pragma once

#include "download/download.h"

class EngineTestJob : public CDownload {
 public:
  // parameters
  using CDownload::m_nBodyLength;
  using CDownload::m_nMaxConnections;
  using CDownload::m_pBody;
  using CDownload::m_pfnCallback;
  using CDownload::m_pszCookie;
  using CDownload::m_pUserData;
  using CDownload::m_szContentType;
  using CDownload::m_szFilePath;
  using CDownload::m_szReferer;
  // working state and results
  using CDownload::m_bNotify;
  using CDownload::m_bRandomAccess;
  using CDownload::m_dwLastError;
  using CDownload::m_eStatus;
  using CDownload::m_hStopEvent;
  using CDownload::m_hThread;
  using CDownload::m_iContentLength;
  using CDownload::m_iReceivedContentLength;
  using CDownload::m_iResumedLength;
  using CDownload::m_nError;
  using CDownload::m_nHttpStatus;
  using CDownload::m_nRetries;
  using CDownload::m_szFileName;
  using CDownload::m_szRedirectUrl;
  // connections, target file, blocks
  using CDownload::m_blocks;
  using CDownload::m_connections;
  using CDownload::m_connectionSlots;
  using CDownload::m_hFile;
  using CDownload::AssignBlock;
  using CDownload::BuildRequestHeaders;
  using CDownload::OpenTargetFile;
  using CDownload::ReleaseBlock;
  using CDownload::WriteData;
  // Metalink
  using CDownload::m_bMetalink;
  using CDownload::m_mirrors;
  using CDownload::m_nMetalinkFiles;
  using CDownload::m_nMetalinkIndex;
  using CDownload::m_szMetalinkTarget;
};
