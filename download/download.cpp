// The job's public face: each call goes to the engine that runs the job.
#include "download/download.h"

#include <utility>

#include "download/download_engine.h"

CDownload::CDownload() : m_engine(new DownloadEngine(this)) {}

CDownload::~CDownload() = default;

bool CDownload::Start(DownloadOptions options) { return m_engine->Start(std::move(options)); }

bool CDownload::Wait(uint32_t milliseconds) { return m_engine->Wait(milliseconds); }

void CDownload::Cancel() { m_engine->Cancel(); }

DownloadResult CDownload::Result() const { return m_engine->Result(); }

platform::File CDownload::TakeFile() { return m_engine->TakeFile(); }

int CDownload::OnStatus(DownloadStatus status, void* /*param*/) { return m_engine->ReportStatus(status); }
