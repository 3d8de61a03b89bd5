#include "download/metalink_engine.h"

#include <windows.h>

#include <string>

#include "download/metalink_dom.h"
#include "download/temp_files.h"

namespace metalink_engine {

void EnterMetalinkMode(CDownload& job, DownloadConnection* c) {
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
  job.DivertToDocument(c, name);
}

bool CompleteMetalink(CDownload& job) {
  job.FinishFile();
  job.EndDocument();
  if (!ParseMetalink(job)) return false;
  job.RestoreTarget();
  for (uint32_t k = 0; k < job.m_nMaxConnections; ++k)
    if (!job.AddConnection(StateOpen)) break;
  return true;
}

bool ParseMetalink(CDownload& job) {
  metalink::FileEntry entry;
  if (job.m_szFilePath[0]) {
    MetalinkLoad result = LoadMetalinkFile(job.m_szFilePath, job.m_nMetalinkIndex, &entry);
    job.TakeMetalinkEntry(entry, result == MetalinkLoad::Ok);
    temp_files::Discard(job.m_szFilePath);
  }
  return !job.m_mirrors.empty();
}

void DropUnreadDocument(CDownload& job) {
  if (!job.m_bMetalink || !job.m_szMetalinkTarget[0]) return;
  if (job.m_szFilePath[0]) temp_files::Discard(job.m_szFilePath);
  job.RestoreTarget();
}

}  // namespace metalink_engine
