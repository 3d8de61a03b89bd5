#include "download/metalink_engine.h"

#include <windows.h>

#include <string>

#include "download/temp_files.h"

void MetalinkEngine::EnterMetalinkMode(DownloadEngine& job, DownloadConnection* c) {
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

bool MetalinkEngine::CompleteMetalink(DownloadEngine& job) {
  job.FinishFile();
  job.EndDocument();
  if (!job.ReadMetalinkDocument()) return false;
  job.RestoreTarget();
  job.FillConnections(ConnectionState::StateOpen, 0);
  return true;
}
