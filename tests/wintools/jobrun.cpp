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
#include <utility>

#include "download/download.h"
#include "platform/codepage.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || (argc - 3) % 2 != 0) {
    std::fprintf(stderr, "usage: jobrun URL FILE [--body|--content-type|--cookie|--referer|--agent TEXT]...\n");
    return 2;
  }
  DownloadOptions options;
  options.url = argv[1];
  options.filePath = argv[2];
  options.maxConnections = 1;
  options.timeLimitMs = 10000;
  std::string body;
  std::wstring cookie;
  for (int i = 3; i < argc; i += 2) {
    const std::wstring option = argv[i];
    const wchar_t* value = argv[i + 1];
    if (option == L"--body") {
      body = platform::WideToUtf8(value);
    } else if (option == L"--content-type") {
      options.contentType = value;
    } else if (option == L"--cookie") {
      cookie = value;
    } else if (option == L"--referer") {
      options.referer = value;
    } else if (option == L"--agent") {
      options.userAgent = value;
    } else {
      std::fprintf(stderr, "jobrun: unknown option %ls\n", option.c_str());
      return 2;
    }
  }
  if (!body.empty()) {
    options.body = body.data();
    options.bodyLength = static_cast<uint32_t>(body.size());
  }
  if (!cookie.empty()) options.cookie = cookie.c_str();
  std::unique_ptr<CDownload> job(new CDownload());
  if (!job->Start(std::move(options))) {
    std::printf("status not started\n");
    return 1;
  }
  job->Wait();
  const DownloadResult result = job->Result();
  std::printf("status %d\nhttp status %d\n", static_cast<int>(result.status), static_cast<int>(result.httpStatus));
  return result.status == DownloadStatus::Complete ? 0 : 1;
}
