#include "download/metalink_engine.h"

#include <windows.h>

#include <string>

#include "download/metalink_dom.h"

using download_internal::CopyCut;

namespace metalink_engine {

void EnterMetalinkMode(CDownload& job, DownloadConnection* c) {
  job.m_bMetalink = true;
  job.m_bNotify = false;
  // The document is read sequentially, and its size is not the file's.
  job.m_bRandomAccess = false;
  c->bRangesSupported = false;
  job.m_iContentLength = -1;
  c->iContentLength = -1;
  CopyCut(job.m_szMetalinkTarget, kPathBufferChars, job.m_szFilePath);
  wchar_t temp[520] = {};
  DWORD length = GetTempPathW(519, temp);
  wchar_t name[MAX_PATH] = {};
  // Unique number 0: the platform creates a file of a name not yet taken, so
  // the document never lands on (and later deletes) a file that was there.
  if (length == 0 || length >= 519 || !GetTempFileNameW(temp, L"zq", 0, name)) {
    // No temporary file can be named: the document goes nowhere useful and
    // the later parse fails, ending the run.
    name[0] = L'\0';
  }
  CopyCut(job.m_szFilePath, kPathBufferChars, name);
}

bool CompleteMetalink(CDownload& job) {
  job.FinishFile();
  job.m_bNotify = true;
  job.m_iReceivedContentLength = 0;
  if (!ParseMetalink(job)) return false;
  CopyCut(job.m_szFilePath, kPathBufferChars, job.m_szMetalinkTarget);
  job.m_szMetalinkTarget[0] = L'\0';
  for (uint32_t k = 0; k < job.m_nMaxConnections; ++k)
    if (!job.AddConnection(StateOpen)) break;
  return true;
}

bool ParseMetalink(CDownload& job) {
  metalink::FileEntry entry;
  if (job.m_szFilePath[0]) {
    MetalinkLoad result = LoadMetalinkFile(job.m_szFilePath, job.m_nMetalinkIndex, &entry);
    job.m_nMetalinkFiles = entry.nFiles;
    if (result == MetalinkLoad::Ok) {
      if (entry.bHasName) CopyCut(job.m_szFileName, kPathBufferChars, entry.name.c_str());
      for (const std::wstring& url : entry.urls) {
        UrlRecord record;
        if (job.CrackUrl(url.c_str(), &record, false)) job.m_mirrors.push_back(record);
      }
    }
    DeleteFileW(job.m_szFilePath);
  }
  return !job.m_mirrors.empty();
}

void DropUnreadDocument(CDownload& job) {
  if (!job.m_bMetalink || !job.m_szMetalinkTarget[0]) return;
  if (job.m_szFilePath[0]) DeleteFileW(job.m_szFilePath);
  CopyCut(job.m_szFilePath, kPathBufferChars, job.m_szMetalinkTarget);
  job.m_szMetalinkTarget[0] = L'\0';
}

}  // namespace metalink_engine
