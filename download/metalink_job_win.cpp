// What the Metalink part asks of the job: the document fetched in place of
// the target, and the target with the entry's mirrors afterwards.
#include <string>

#include "download/download_engine.h"
#include "download/metalink_dom.h"
#include "download/metalink_walk.h"
#include "download/temp_files.h"

using download_internal::CopyCut;

void DownloadEngine::DivertToDocument(DownloadConnection* c, const wchar_t* documentPath) {
  m_bMetalink = true;
  m_bNotify = false;
  // The document is read sequentially, and its size is not the file's.
  m_bRandomAccess = false;
  c->bRangesSupported = false;
  m_iContentLength = -1;
  c->iContentLength = -1;
  CopyCut(m_szMetalinkTarget, kFilePathChars, m_szFilePath);
  CopyCut(m_szFilePath, kFilePathChars, documentPath);
}

void DownloadEngine::EndDocument() {
  m_bNotify = true;
  m_iReceivedContentLength = 0;
}

void DownloadEngine::TakeMetalinkEntry(const metalink::FileEntry& entry, bool usable) {
  m_nMetalinkFiles = entry.nFiles;
  if (!usable) return;
  if (entry.bHasName) CopyCut(m_szFileName, kPathBufferChars, entry.name.c_str());
  for (const std::wstring& url : entry.urls) {
    UrlRecord record;
    if (CrackUrl(url.c_str(), &record, false)) m_mirrors.push_back(record);
  }
}

bool DownloadEngine::ReadMetalinkDocument() {
  if (m_szFilePath[0]) {
    metalink::FileEntry entry;
    MetalinkLoad result = LoadMetalinkFile(m_szFilePath, m_nMetalinkIndex, &entry);
    TakeMetalinkEntry(entry, result == MetalinkLoad::Ok);
    temp_files::Discard(m_szFilePath);
  }
  return !m_mirrors.empty();
}

bool DownloadEngine::RestoreTarget() {
  if (!m_szMetalinkTarget[0]) return false;
  CopyCut(m_szFilePath, kFilePathChars, m_szMetalinkTarget);
  m_szMetalinkTarget[0] = L'\0';
  return true;
}

void DownloadEngine::DropUnreadDocument() {
  if (!m_bMetalink || !m_szMetalinkTarget[0]) return;
  if (m_szFilePath[0]) temp_files::Discard(m_szFilePath);
  RestoreTarget();
}
