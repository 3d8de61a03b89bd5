/*
 * Checks the two texts shown about a download: how it ended, made from a DownloadResult, and the
 * progress line, made from byte counts and elapsed time. Both tests are tables of exact strings,
 * so wording, units and rounding are fixed here. Each result starts as a bare status and gets just
 * the fields its case needs.
 */
#include "tools/qbtool/download_report.h"

#include <gtest/gtest.h>

namespace {

// The other fields keep their defaults, which must add nothing to the text: a bare Complete reads
// just "complete".
DownloadResult Ended(DownloadStatus status) {
  DownloadResult r;
  r.status = status;
  return r;
}

TEST(DownloadReport, OutcomeNamesHowTheJobEnded) {
  struct Case {
    const char* what;
    DownloadResult result;
    const char* expected;
  };
  // The status is UserCancel for a time limit, a stall and a real cancel alike; stop tells them
  // apart. The last error and the retries then add the cause.
  DownloadResult refused = Ended(DownloadStatus::UserCancel);
  refused.stop = DownloadStop::TimeLimit;
  refused.lastError = 12029;
  refused.retries = 2;
  DownloadResult partial = Ended(DownloadStatus::UserCancel);
  partial.stop = DownloadStop::TimeLimit;
  partial.httpStatus = 206;
  DownloadResult ranged = partial;
  ranged.segmented = true;  // 206 answers its own ranges: no cause
  DownloadResult not_found = Ended(DownloadStatus::Error);
  not_found.error = kDownloadErrorNotFound;
  not_found.httpStatus = 404;
  // The same error class as the 404 but with no HTTP status, so the text names no number.
  DownloadResult ftp_missing = Ended(DownloadStatus::Error);
  ftp_missing.error = kDownloadErrorNotFound;
  DownloadResult disk = Ended(DownloadStatus::Error);
  disk.error = kDownloadErrorDiskFull;
  DownloadResult big = Ended(DownloadStatus::Error);
  big.error = kDownloadErrorTooLarge;
  DownloadResult stalled = Ended(DownloadStatus::UserCancel);
  stalled.stop = DownloadStop::Stall;
  DownloadResult cancelled = Ended(DownloadStatus::UserCancel);
  cancelled.stop = DownloadStop::Cancel;
  // No error class and no system error: the cause is told from 50 bytes received of 200.
  DownloadResult cut = Ended(DownloadStatus::Error);
  cut.size = 200;
  cut.received = 50;
  DownloadResult odd = Ended(DownloadStatus::Error);
  odd.lastError = 12345;
  DownloadResult unknown_class = Ended(DownloadStatus::Error);
  unknown_class.error = 77;
  const Case cases[] = {
      {"complete", Ended(DownloadStatus::Complete), "complete"},
      {"refused", refused, "time limit of 5000 ms reached: connection refused (WinINet 12029), after 2 retries"},
      {"partial", partial, "time limit of 5000 ms reached: the server answered HTTP status 206 (partial content)"},
      {"ranged", ranged, "time limit of 5000 ms reached"},
      {"404", not_found, "HTTP status 404 (not found)"},
      {"ftp", ftp_missing, "not found on the server"},
      {"disk", disk, "the disk is full"},
      {"big", big, "the body passed its bound (--max-bytes)"},
      {"stall", stalled, "stalled: no byte for 700 ms"},
      {"cancel", cancelled, "cancelled"},
      {"cut", cut, "failed: the transfer ended at 50 of 200 bytes"},
      {"odd error", odd, "failed: request failed (WinINet 12345)"},
      {"unknown class", unknown_class, "failed, error class 77"},
  };
  // 5000 and 700 are the limits in milliseconds that the time limit and stall texts quote.
  for (const Case& c : cases) EXPECT_EQ(qbtool::DescribeOutcome(c.result, 5000, 700), c.expected) << c.what;
}

TEST(DownloadReport, ProgressLineHasBytesRateAndTimeLeft) {
  struct Case {
    // received includes the resumed bytes. In the third row 2000000 - 1000000 bytes in 2 s give
    // 500000 bytes/s, and the 2000000 still to come take 4 s.
    int64_t received, resumed, size;
    uint32_t elapsed_ms;
    const char* expected;
  };
  // An MB is a million bytes here, so 3145728 reads 3.1 MB, and smaller amounts stay in bytes.
  // Time left is cut, not rounded up: 999999 s is 277 h 46 min and 39 s. With nothing received
  // there is neither rate nor time left.
  const Case cases[] = {
      {32768, 0, 3145728, 100, "32768 bytes of 3.1 MB"},            // no rate yet
      {1048576, 0, 3145728, 1000, "1.0 MB of 3.1 MB, 1.0 MB/s, 2 s left"},
      {2000000, 1000000, 4000000, 2000, "2.0 MB of 4.0 MB, 500000 bytes/s, 4 s left"},  // resumed bytes not in the rate
      {5000000, 0, -1, 1000, "5.0 MB, 5.0 MB/s"},                    // no size: no total, no time left
      {1000000, 0, 1000000000000, 1000, "1.0 MB of 1000.00 GB, 1.0 MB/s, 277 h 46 min left"},
      {100000, 0, 400000, 1000, "100000 bytes of 400000 bytes, 100000 bytes/s, 3 s left"},
      {0, 0, 1000, 2000, "0 bytes of 1000 bytes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qbtool::ProgressLine(c.received, c.resumed, c.size, c.elapsed_ms), c.expected);
}

}  // namespace
