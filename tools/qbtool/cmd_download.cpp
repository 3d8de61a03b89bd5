// qbtool download: one job of the updater's download engine.
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>

#include "download/download.h"
#include "platform/codepage.h"
#include "tools/qbtool/command.h"
#include "tools/qbtool/download_report.h"

#ifdef _WIN32
#include <windows.h>

#include "download/temp_files.h"
#include "package/file_md5.h"
#include "util/log.h"
#endif

namespace {

const char kUsage[] =
    "URL FILE [--connections N] [--time-limit MS] [--stall-limit MS] [--proxy] [--log LOGFILE]\n"
    "       [--user NAME] [--password TEXT] [--statuses] [--max-bytes N] [--bounded-ranges]\n"
    "       [--first-retry-delay MS]\n"
    "       qbtool download --temp URL [--log LOGFILE] [--max-bytes N]";

constexpr unsigned long kDefaultTimeLimitMs = 5000;  // every download of the updater but the package

const char kDetails[] =
    "  --connections N    connections when the server takes byte ranges, 1 to 10 (default 1)\n"
    "  --time-limit MS    the whole download's limit (default 5000, the updater's for its\n"
    "                     manifest; 0: none)\n"
    "  --stall-limit MS   end when no byte arrives for so long (default 0: none)\n"
    "  --proxy            through the user's preconfigured proxy\n"
    "  --log LOGFILE      the engine's log lines\n"
    "  --user, --password credentials for the server\n"
    "  --statuses         print every status the job reports\n"
    "  --max-bytes N      fail once the body passes N bytes (default: none; with --temp\n"
    "                     the updater's own bound)\n"
    "  --bounded-ranges   ask for bounded ranges, as the package download does\n"
    "  --first-retry-delay MS  a connection's first retry in a row after MS, each further\n"
    "                     one twice as late up to 10 s, and a resumed block asked for at\n"
    "                     once, as the package download does (default 0: every retry 10 s)\n"
    "  --temp             into a private temporary file, as the manifest is fetched;\n"
    "                     prints its path and MD5\n"
    "\n"
    "Prints the job's result; \"outcome:\" says how it ended (complete, the time limit,\n"
    "a stall, an HTTP status, a name that does not resolve, a refused connection).\n"
    "On a terminal a progress line shows bytes, rate and time left. Exit code 0 when\n"
    "complete, 1 when not, 2 for wrong usage. Windows build only.";

// Declared ahead because the registration below takes its address.
int RunDownload(const qbtool::Args& args);

const qbtool::Command kDownload = {"download", kUsage,
                                   "download a URL through the engine (Windows build)",
                                   &RunDownload, kDetails};
QBTOOL_COMMAND(kDownload);

#ifdef _WIN32
const char* StatusName(DownloadStatus s) {
  static const char* const kNames[] = {"Idle",         "ConnectingToServer", "ConnectedToServer",
                                       "CreatingFile", "FileCreated",        "StartReceiving",
                                       "ReceivedData", "Complete",           "Error",
                                       "UserCancel"};
  return s >= DownloadStatus::Idle && s <= DownloadStatus::UserCancel ? kNames[static_cast<int>(s)] : "?";
}
#endif

// Only digits pass, because strtoul would also take leading blanks and a sign and turn "-1" into a
// huge number. *value is written only on success.
bool ParseNumber(const std::string& text, unsigned long* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = strtoul(text.c_str(), nullptr, 10);
  return true;
}

bool ParseBigNumber(const std::string& text, unsigned long long* value) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = strtoull(text.c_str(), nullptr, 10);
  return true;
}

#ifdef _WIN32
struct ProgressState {
  DWORD start = 0;
  size_t shown = 0;  // characters of the line on screen
};

int Progress(CDownload* job, DownloadStatus status, void* data) {
  ProgressState* state = static_cast<ProgressState*>(data);
  if (status == DownloadStatus::ReceivedData) {
    const DownloadResult now = job->Result();
    const std::string line = qbtool::ProgressLine(now.received, now.resumed, now.size,
                                                  GetTickCount() - state->start);
    // Spaces over what is left of a longer line before.
    printf("\r%s%*s", line.c_str(),
           static_cast<int>(state->shown > line.size() ? state->shown - line.size() : 0), "");
    state->shown = line.size();
    fflush(stdout);
  } else if (status >= DownloadStatus::Complete && state->shown != 0) {
    printf("\n");
  }
  return 1;
}

// --statuses: every status the observer receives, with the target path of
// that moment, one line each on stdout.
int PrintStatus(CDownload* job, DownloadStatus status, void*) {
  printf("observer: %s %s\n", StatusName(status), platform::WideToUtf8(job->Result().filePath).c_str());
  fflush(stdout);
  return 1;
}

void StartLog(const std::string& path) {
  LogSettings settings = {};
  settings.notify_window = nullptr;
  settings.level_threshold = kLogLevelDownload;
  // wcscpy checks no length, so the path is first cut to kPathChars - 1 characters, which leaves
  // room for the terminator.
  std::wstring wide = platform::Utf8ToWide(path);
  wide.resize(std::min<size_t>(wide.size(), kPathChars - 1));
  wcscpy(settings.path, wide.c_str());
  InitLog(settings);
}
#endif

int RunDownload(const qbtool::Args& args) {
  std::string url, file, log, user, password;
  bool temp = false, proxy = false, statuses = false, bounded = false;
  unsigned long connections = 1, timeLimit = kDefaultTimeLimitMs, stallLimit = 0, firstRetry = 0;
  unsigned long long maxBytes = 0;
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string value;
    if (a == "--temp") {
      temp = true;
    } else if (a == "--proxy") {
      proxy = true;
    } else if (a == "--connections") {
      if (!next(&value) || !ParseNumber(value, &connections) || connections < 1 ||
          connections > static_cast<unsigned long>(kMaxSlots))
        return qbtool::UsageError(kDownload, "--connections wants 1 to " + std::to_string(kMaxSlots));
    } else if (a == "--time-limit") {
      if (!next(&value) || !ParseNumber(value, &timeLimit)) return qbtool::Usage(kDownload);
    } else if (a == "--stall-limit") {
      if (!next(&value) || !ParseNumber(value, &stallLimit)) return qbtool::Usage(kDownload);
    } else if (a == "--max-bytes") {
      if (!next(&value) || !ParseBigNumber(value, &maxBytes)) return qbtool::Usage(kDownload);
    } else if (a == "--user") {
      if (!next(&user)) return qbtool::Usage(kDownload);
    } else if (a == "--password") {
      if (!next(&password)) return qbtool::Usage(kDownload);
    } else if (a == "--statuses") {
      statuses = true;
    } else if (a == "--bounded-ranges") {
      bounded = true;
    } else if (a == "--first-retry-delay") {
      if (!next(&value) || !ParseNumber(value, &firstRetry)) return qbtool::Usage(kDownload);
    } else if (a == "--log") {
      if (!next(&log)) return qbtool::Usage(kDownload);
    } else if (a.size() > 1 && a[0] == '-') {
      return qbtool::Usage(kDownload);
    } else {
      plain.push_back(a);
    }
  }
  if (temp ? plain.size() != 1 : plain.size() != 2) return qbtool::Usage(kDownload);
  url = plain[0];
  if (!temp) file = plain[1];

#ifndef _WIN32
  (void)proxy;
  (void)statuses;
  (void)bounded;
  (void)firstRetry;
  return qbtool::Fail("the download engine needs WinINet: use the Windows build (qbtool.exe)");
#else
  if (!log.empty()) StartLog(log);
  std::wstring wideUrl = platform::Utf8ToWide(url);
  if (temp) {
    // The file lives as long as the command: its path, then the digest of
    // what was written, read through the handle that the area keeps.
    temp_files::Scope scope;
    wchar_t out[MAX_PATH] = {};
    int64_t bound = maxBytes ? static_cast<int64_t>(maxBytes) : kDefaultMaxDownloadBytes;
    if (!DownloadToTempFile(wideUrl.c_str(), out, bound)) return qbtool::Fail("download failed");
    wchar_t digest[package::kMd5TextBufferLength] = {};
    const platform::File* file = temp_files::Handle(out);
    if (!file || !package::ComputeFileMd5(*file, digest)) return qbtool::Fail("cannot read the file");
    printf("%s\nmd5 %s\n", platform::WideToUtf8(out).c_str(), platform::WideToUtf8(digest).c_str());
    return qbtool::kExitOk;
  }
  DownloadOptions options;
  options.url = wideUrl;
  options.filePath = platform::Utf8ToWide(file);
  options.useProxy = proxy;
  options.maxConnections = static_cast<uint32_t>(connections);
  options.timeLimitMs = static_cast<uint32_t>(timeLimit);
  options.stallLimitMs = static_cast<uint32_t>(stallLimit);
  options.maxBodyBytes = static_cast<int64_t>(maxBytes);
  options.boundedRanges = bounded;
  options.firstRetryDelayMs = static_cast<uint32_t>(firstRetry);
  options.userName = platform::Utf8ToWide(user);
  options.password = platform::Utf8ToWide(password);
  ProgressState progress;
  progress.start = GetTickCount();
  if (qbtool::StdoutIsTerminal()) {
    options.callback = Progress;
    options.userData = &progress;
  }
  if (statuses) options.callback = PrintStatus;
  std::unique_ptr<CDownload> job(new CDownload());
  if (!job->Start(std::move(options))) return qbtool::Fail("cannot start: the URL is not an FTP, HTTP or HTTPS URL");
  job->Wait();
  const DownloadResult result = job->Result();
  printf("outcome: %s\n", qbtool::DescribeOutcome(result, timeLimit, stallLimit).c_str());
  printf("status: %s\n", StatusName(result.status));
  printf("http status: %d\n", static_cast<int>(result.httpStatus));
  printf("received: %lld\n", static_cast<long long>(result.received));
  printf("content length: %lld\n", static_cast<long long>(result.size));
  printf("resumed: %s", result.resumed > 0 ? "yes" : "no");
  if (result.resumed > 0) printf(" (%lld bytes)", static_cast<long long>(result.resumed));
  printf("\n");
  printf("segmented: %s\n", result.segmented ? "yes" : "no");
  printf("error class: %u\n", static_cast<unsigned>(result.error));
  if (!result.fileName.empty()) printf("server file name: %s\n", platform::WideToUtf8(result.fileName).c_str());
  return result.status == DownloadStatus::Complete ? qbtool::kExitOk : qbtool::kExitFailed;
#endif
}

}  // namespace
