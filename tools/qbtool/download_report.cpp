/*
 * Turns a download's numbers and result into text for people. ProgressLine builds on Bytes and
 * Seconds. DescribeOutcome looks at the status, then the error class, then the stop reason, and
 * the first that explains the end decides the wording. WithCause adds the network or HTTP cause
 * and the retry count where the outcome alone does not tell why.
 */
#include "tools/qbtool/download_report.h"

#include <stdio.h>

namespace qbtool {
namespace {

// Units are decimal, not powers of 1024: 999999 gives "999999 bytes", 1500000 gives "1.5 MB" and
// 2340000000 gives "2.34 GB".
std::string Bytes(int64_t n) {
  char text[32];
  if (n < 1000 * 1000)
    snprintf(text, sizeof(text), "%lld bytes", static_cast<long long>(n));
  else if (n < int64_t{1000} * 1000 * 1000)
    snprintf(text, sizeof(text), "%.1f MB", static_cast<double>(n) / 1e6);
  else
    snprintf(text, sizeof(text), "%.2f GB", static_cast<double>(n) / 1e9);
  return text;
}

// From a minute up, the smaller unit is cut, not rounded, and padded to two digits: 125 gives "2
// min 05 s", 3725 gives "1 h 02 min".
std::string Seconds(double s) {
  char text[32];
  if (s < 60)
    snprintf(text, sizeof(text), "%.0f s", s);
  else if (s < 3600)
    snprintf(text, sizeof(text), "%d min %02d s", static_cast<int>(s) / 60, static_cast<int>(s) % 60);
  else
    snprintf(text, sizeof(text), "%d h %02d min", static_cast<int>(s) / 3600,
             static_cast<int>(s) % 3600 / 60);
  return text;
}

// The WinINet errors a download meets most; others go by their number.
const char* InetErrorName(uint32_t error) {
  switch (error) {
    case 12002: return "request timed out";
    case 12007: return "host name not resolved";
    case 12029: return "connection refused";
    case 12030: return "connection aborted";
    case 12031: return "connection reset";
    case 12038: return "certificate name does not match";
    case 12044: return "server asks for a client certificate";
    case 12045: return "certificate from an untrusted authority";
    case 12057: return "certificate revocation not checked";
    case 12152: return "invalid server response";
    case 12175: return "TLS failure";
    default: return "request failed";
  }
}

// Null for a status without a name here; HttpStatus then prints the number alone.
const char* HttpStatusName(int32_t status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "partial content";
    case 301: return "moved permanently";
    case 302: return "found";
    case 304: return "not modified";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not found";
    case 407: return "proxy authentication required";
    case 416: return "range not satisfiable";
    case 500: return "internal server error";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    default: return nullptr;
  }
}

std::string HttpStatus(int32_t status) {
  const char* name = HttpStatusName(status);
  return "HTTP status " + std::to_string(status) + (name ? std::string(" (") + name + ")" : "");
}

// What the job met on its way: the last failed request, else an answer it
// could not use (anything but 200, and 206 to its ranges).
std::string Cause(const DownloadResult& r) {
  // A WinINet error goes before the HTTP status, so the status is named only when lastError is 0.
  if (r.lastError != 0)
    return std::string(InetErrorName(r.lastError)) + " (WinINet " + std::to_string(r.lastError) + ")";
  if (r.httpStatus > 0 && r.httpStatus != 200 && !(r.httpStatus == 206 && r.segmented))
    return "the server answered " + HttpStatus(r.httpStatus);
  return std::string();
}

// Builds, for example, "failed: connection refused (WinINet 12029), after 1 retry"; the cause and
// the retries are each left out when there are none.
std::string WithCause(std::string what, const DownloadResult& r) {
  const std::string cause = Cause(r);
  if (!cause.empty()) what += ": " + cause;
  if (r.retries != 0) what += ", after " + std::to_string(r.retries) + (r.retries == 1 ? " retry" : " retries");
  return what;
}

}  // namespace

std::string ProgressLine(int64_t received, int64_t resumed, int64_t size, uint32_t elapsed_ms) {
  std::string line = Bytes(received);
  if (size >= 0) line += " of " + Bytes(size);
  // Resumed bytes cost this run no time, so they must not raise the rate. With 30 MB received, 10
  // MB of them resumed, a size of 50 MB and 4000 ms, the rate is 20 MB / 4 s = 5.0 MB/s and 4 s
  // are left.
  const int64_t fresh = received - resumed;
  // The first half second gives no steady rate, and fresh > 0 keeps the rate above zero for the
  // division below.
  if (elapsed_ms >= 500 && fresh > 0) {
    const double rate = static_cast<double>(fresh) * 1000.0 / elapsed_ms;
    line += ", " + Bytes(static_cast<int64_t>(rate)) + "/s";
    // Also leaves out the time when more came than the size named, which would make it negative.
    if (size >= received) line += ", " + Seconds(static_cast<double>(size - received) / rate) + " left";
  }
  return line;
}

std::string DescribeOutcome(const DownloadResult& r, uint32_t time_limit_ms, uint32_t stall_limit_ms) {
  if (r.status == DownloadStatus::Complete) return "complete";
  switch (r.error) {
    case kDownloadErrorNotFound:
      return r.httpStatus > 0 ? HttpStatus(r.httpStatus) : "not found on the server";
    case kDownloadErrorDiskFull: return "the disk is full";
    case kDownloadErrorCreateFile: return "the file cannot be created";
    case kDownloadErrorTooLarge: return "the body passed its bound (--max-bytes)";
    case kDownloadErrorRedirect: return "a redirect was refused (too many, a loop, or https to http)";
    // No error class: the stop reason below may explain the end.
    case 0: break;
    default: return WithCause("failed, error class " + std::to_string(r.error), r);
  }
  switch (r.stop) {
    case DownloadStop::TimeLimit:
      return WithCause("time limit of " + std::to_string(time_limit_ms) + " ms reached", r);
    case DownloadStop::Stall:
      return WithCause("stalled: no byte for " + std::to_string(stall_limit_ms) + " ms", r);
    case DownloadStop::Cancel: return "cancelled";
    case DownloadStop::None: break;
  }
  // A short body is named only when no request error or status explains the failure, and only when
  // the size is known: "failed: the transfer ended at 3000 of 5000 bytes".
  if (Cause(r).empty() && r.size > 0 && r.received < r.size)
    return "failed: the transfer ended at " + std::to_string(r.received) + " of " +
           std::to_string(r.size) + " bytes";
  return WithCause("failed", r);
}

}  // namespace qbtool
