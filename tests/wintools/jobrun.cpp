// jobrun URL FILE [--body TEXT] [--content-type TEXT] [--cookie TEXT]
//               [--referer TEXT] [--agent TEXT]
//
// One download job with the request options that neither the updater nor
// qbtool sets: a request body (which makes the request a POST), its type, a
// cookie, a referrer and a user agent. One connection, no time limit beyond
// 10 s. Prints "status N" (the DownloadStatus number) and "http status N";
// exits 0 when the job ended Complete, else 1 (2 for bad arguments).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

#include "download/download.h"
#include "platform/codepage.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || (argc - 3) % 2 != 0) {
    std::fprintf(stderr, "usage: jobrun URL FILE [--body|--content-type|--cookie|--referer|--agent TEXT]...\n");
    return 2;
  }
  std::unique_ptr<CDownload> job(new CDownload());
  job->Reset();
  job->m_nMaxConnections = 1;
  job->m_dwTimeLimit = 10000;
  download_internal::CopyCut(job->m_szUrl, kUrlChars, argv[1]);
  download_internal::CopyCut(job->m_szFilePath, kPathBufferChars, argv[2]);
  std::string body;
  std::wstring cookie;
  for (int i = 3; i < argc; i += 2) {
    const std::wstring option = argv[i];
    const wchar_t* value = argv[i + 1];
    if (option == L"--body") {
      body = platform::WideToUtf8(value);
    } else if (option == L"--content-type") {
      download_internal::CopyCut(job->m_szContentType, kPathBufferChars, value);
    } else if (option == L"--cookie") {
      cookie = value;
    } else if (option == L"--referer") {
      download_internal::CopyCut(job->m_szReferer, kUrlChars, value);
    } else if (option == L"--agent") {
      download_internal::CopyCut(job->m_szUserAgent, kUrlChars, value);
    } else {
      std::fprintf(stderr, "jobrun: unknown option %ls\n", option.c_str());
      return 2;
    }
  }
  if (!body.empty()) {
    job->m_pBody = body.data();
    job->m_nBodyLength = static_cast<uint32_t>(body.size());
  }
  if (!cookie.empty()) job->m_pszCookie = cookie.c_str();
  if (!job->Start()) {
    std::printf("status not started\n");
    return 1;
  }
  if (job->m_hThread) WaitForSingleObject(job->m_hThread, INFINITE);
  if (job->m_hThread) CloseHandle(job->m_hThread);
  if (job->m_hStopEvent) CloseHandle(job->m_hStopEvent);
  job->m_hThread = job->m_hStopEvent = nullptr;
  std::printf("status %d\nhttp status %d\n", static_cast<int>(job->m_eStatus),
              static_cast<int>(job->m_nHttpStatus));
  return job->m_eStatus == Complete ? 0 : 1;
}
