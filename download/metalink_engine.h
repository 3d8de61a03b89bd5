// Metalink mode of a job (Windows build): the switch when an answer turns
// out to be a Metalink document, the reading of the document once it is in,
// and the hand-over to the mirrors.
#pragma once

#include "download/download.h"

namespace metalink_engine {

// Inside StateCheckResponse, after m_bRandomAccess was set from an accepted
// answer that IsMetalinkResponse: the document is fetched sequentially into
// a temporary file while the observer hears nothing.
void EnterMetalinkMode(CDownload& job, DownloadConnection* connection);

// StateFinished of the document's connection: finishes the document file,
// reads it, restores the job's own target and adds connections to the
// mirrors. False fails the run.
bool CompleteMetalink(CDownload& job);

// Reads the mirror URLs of entry m_nMetalinkIndex of the document at
// m_szFilePath into m_mirrors (and its name into m_szFileName) and deletes
// the document file. True when at least one mirror was taken.
bool ParseMetalink(CDownload& job);

// After the run: a document whose fetch did not get to its end (time limit,
// stop, failure) is deleted as well, and m_szFilePath names the job's own
// target again.
void DropUnreadDocument(CDownload& job);

}  // namespace metalink_engine
