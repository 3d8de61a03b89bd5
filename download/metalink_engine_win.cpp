#include "download/metalink_engine.h"

#include <windows.h>

#include <string>

#include "download/metalink_dom.h"
#include "download/temp_files.h"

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
  // A new file of the run's private temporary folder: the document never
  // lands on (and later deletes) a file that was there, and nobody else can
  // change it between its download and its parse.
  wchar_t name[kPathBufferChars] = {};
  platform::File made;
  if (!temp_files::Create(name, &made)) {
    // No temporary file can be made: the document goes nowhere useful and
    // the later parse fails, ending the run.
    name[0] = L'\0';
  }
  made.Close();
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
    temp_files::Discard(job.m_szFilePath);
  }
  return !job.m_mirrors.empty();
}

void DropUnreadDocument(CDownload& job) {
  if (!job.m_bMetalink || !job.m_szMetalinkTarget[0]) return;
  if (job.m_szFilePath[0]) temp_files::Discard(job.m_szFilePath);
  CopyCut(job.m_szFilePath, kPathBufferChars, job.m_szMetalinkTarget);
  job.m_szMetalinkTarget[0] = L'\0';
}

}  // namespace metalink_engine
