// A job whose working fields and steps the engine's unit tests reach: the
// fields are private to the engine, this job is its tests' way in.
#pragma once

#include "download/download_engine.h"

class EngineTestJob : public DownloadEngine {
 public:
  // parameters
  using DownloadEngine::m_nBodyLength;
  using DownloadEngine::m_nMaxConnections;
  using DownloadEngine::m_pBody;
  using DownloadEngine::m_pfnCallback;
  using DownloadEngine::m_pszCookie;
  using DownloadEngine::m_pUserData;
  using DownloadEngine::m_szContentType;
  using DownloadEngine::m_szFilePath;
  using DownloadEngine::m_szReferer;
  // working state and results
  using DownloadEngine::m_bNotify;
  using DownloadEngine::m_bRandomAccess;
  using DownloadEngine::m_dwLastError;
  using DownloadEngine::m_eStatus;
  using DownloadEngine::m_hStopEvent;
  using DownloadEngine::m_hThread;
  using DownloadEngine::m_iContentLength;
  using DownloadEngine::m_iReceivedContentLength;
  using DownloadEngine::m_iResumedLength;
  using DownloadEngine::m_nError;
  using DownloadEngine::m_nHttpStatus;
  using DownloadEngine::m_nRetries;
  using DownloadEngine::m_szFileName;
  using DownloadEngine::m_szRedirectUrl;
  // connections, target file, blocks
  using DownloadEngine::m_blocks;
  using DownloadEngine::m_connections;
  using DownloadEngine::m_connectionSlots;
  using DownloadEngine::m_hFile;
  using DownloadEngine::AssignBlock;
  using DownloadEngine::BuildRequestHeaders;
  using DownloadEngine::FinishFile;
  using DownloadEngine::OpenTargetFile;
  using DownloadEngine::ReleaseBlock;
  using DownloadEngine::WriteData;
  // Metalink
  using DownloadEngine::m_bMetalink;
  using DownloadEngine::m_mirrors;
  using DownloadEngine::m_nMetalinkFiles;
  using DownloadEngine::m_nMetalinkIndex;
  using DownloadEngine::ReadMetalinkDocument;
  using DownloadEngine::m_szMetalinkTarget;
};
