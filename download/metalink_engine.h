// Metalink mode of a job (Windows build): the switch when an answer turns
// out to be a Metalink document, the reading of the document once it is in,
// and the hand-over to the mirrors.
#pragma once

#include "download/download_engine.h"

// The job's Metalink part: a friend of the job, driving its document steps.
struct MetalinkEngine {
  // Inside StateCheckResponse, after m_bRandomAccess was set from an accepted
  // answer that IsMetalinkResponse: the document is fetched sequentially into
  // a temporary file while the observer hears nothing.
  static void EnterMetalinkMode(DownloadEngine& job, DownloadConnection* connection);

  // StateFinished of the document's connection: finishes the document file,
  // reads it, restores the job's own target and adds connections to the
  // mirrors. False fails the run.
  static bool CompleteMetalink(DownloadEngine& job);
};
