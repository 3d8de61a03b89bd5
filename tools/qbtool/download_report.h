// What qbtool download tells about a job: the progress line on a terminal
// and the outcome line at the end, from the job's public result alone.
#pragma once

#include <stdint.h>

#include <string>

#include "download/download.h"

namespace qbtool {

// "12.5 MB of 50.0 MB, 8.2 MB/s, 5 s left": bytes in the file (resumed ones
// included), the rate of this run's own bytes over |elapsed_ms|, and the
// time left at that rate. size < 0 (not named by the server) leaves out
// the total and the time left; so does a rate not known yet.
std::string ProgressLine(int64_t received, int64_t resumed, int64_t size, uint32_t elapsed_ms);

// How the job ended, in words: "complete", "time limit of 5000 ms reached",
// "HTTP status 404 (not found)", ... followed by what the last failed
// request met ("connection refused (WinINet 12029)") or the server's answer
// when it was not one the job could use.
std::string DescribeOutcome(const DownloadResult& result, uint32_t time_limit_ms,
                            uint32_t stall_limit_ms);

}  // namespace qbtool
