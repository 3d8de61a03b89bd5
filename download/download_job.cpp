// The job object: construction, Reset, status notifications and their log
// lines, and small text helpers shared by the engine.
#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "download/download_engine.h"
#include "download/engine.h"
#include "platform/codepage.h"

const char* const kConnectionStateNames[kConnectionStateCount] = {
    "StateOpen",      "StateSendBody",      "StateEndRequest",         "StateCheckResponse",
    "StateOpenRange", "StateSendRangeBody", "StateEndRangeRequest",    "StateCheckRangeResponse",
    "StateRead",      "StateReadDone",      "StateFinished",
};
static_assert(sizeof(kConnectionStateNames) / sizeof(kConnectionStateNames[0]) == kConnectionStateCount,
              "one name per connection state");

namespace download_internal {

// The capacity counts characters and includes the terminator: with capacity 4, "abcdef" becomes
// "abc". A null source gives an empty string. The text is cut without any sign to the caller.
void CopyCut(wchar_t* dst, size_t capacity, const wchar_t* src) {
  if (capacity == 0) return;
  size_t n = src ? wcslen(src) : 0;
  if (n >= capacity) n = capacity - 1;
  // The test keeps a null source away from wmemmove, since n is 0 in that case.
  if (n) wmemmove(dst, src, n);
  dst[n] = L'\0';
}

// Works out the room left after the present text and lets CopyCut fill it, cutting the new text if
// needed.
void AppendCut(wchar_t* dst, size_t capacity, const wchar_t* src) {
  size_t used = wcsnlen(dst, capacity);
  // No terminator within the capacity means there is no known end to append to, so the buffer
  // stays as it is.
  if (used >= capacity) return;
  CopyCut(dst + used, capacity - used, src);
}

// Lenient counterpart of ParseContentLength: it stops at the first character that is no digit and
// reports no failure. "12abc" gives 12 and "abc" gives 0, so a caller cannot tell a real zero from
// missing digits.
int64_t ParseDecimal(const wchar_t* text) {
  const wchar_t* p = text;
  while (*p == L' ' || *p == L'\t' || *p == L'\r' || *p == L'\n' || *p == L'\v' || *p == L'\f') ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = (*p++ == L'-');
  // The sum is unsigned because too many digits then wrap around, where signed overflow would be
  // undefined. For "-12" the value 12 is subtracted from 0 and the cast gives -12.
  uint64_t value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) value = value * 10 + static_cast<uint64_t>(*p - L'0');
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

bool ParseContentLength(const wchar_t* text, int64_t* value) {
  // Only a plain decimal size is believed: a negative, signed, empty or
  // partly numeric value would size the file or the reads wrongly.
  const wchar_t* p = text;
  while (*p == L' ' || *p == L'\t') ++p;
  if (*p < L'0' || *p > L'9') return false;
  uint64_t v = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    // Tested before the multiplication, so that v * 10 + 9 still fits in int64_t. The bound
    // assumes the largest digit, so the last few values below INT64_MAX are refused too.
    if (v > (static_cast<uint64_t>(INT64_MAX) - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(*p - L'0');
  }
  while (*p == L' ' || *p == L'\t') ++p;
  // Anything but blanks after the digits fails, as in "100, 100", and *value keeps what it had.
  if (*p) return false;
  *value = static_cast<int64_t>(v);
  return true;
}

namespace {

// A plain decimal number at *p, moved past; false when none or too large.
bool TakeNumber(const wchar_t** p, int64_t* value) {
  // On failure *p may already stand inside the number, so the caller must give up the whole text
  // and not try again from there.
  if (**p < L'0' || **p > L'9') return false;
  uint64_t v = 0;
  for (; **p >= L'0' && **p <= L'9'; ++*p) {
    if (v > (static_cast<uint64_t>(INT64_MAX) - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(**p - L'0');
  }
  *value = static_cast<int64_t>(v);
  return true;
}

}  // namespace

// Reads a range answer such as "bytes 500-999/1234" into 500, 999 and 1234. A total given as "*"
// fails, because TakeNumber needs a digit. The three results are written only when the whole text
// has passed.
bool ParseContentRange(const wchar_t* text, int64_t* first, int64_t* last, int64_t* total) {
  const wchar_t* p = text;
  while (*p == L' ' || *p == L'\t') ++p;
  if (wcsncmp(p, L"bytes ", 6) != 0) return false;
  p += 6;
  int64_t a = 0, b = 0, t = 0;
  // The order of evaluation does the parsing: each part runs only if the one before it matched,
  // and each step leaves p at the start of the next part.
  if (!TakeNumber(&p, &a) || *p++ != L'-' || !TakeNumber(&p, &b) || *p++ != L'/' ||
      !TakeNumber(&p, &t))
    return false;
  while (*p == L' ' || *p == L'\t') ++p;
  // The last position is inclusive, so it must stay below the total: 500-999/1000 passes and
  // 500-1000/1000 does not.
  if (*p || a > b || b >= t) return false;
  *first = a;
  *last = b;
  *total = t;
  return true;
}

// Replaces the header text in its own buffer by the file name: attachment; filename="a.txt";
// size=3 becomes a.txt. The key is matched in lower case only, and without it the text is left
// unchanged. The result is raw header text, with no check for path characters.
bool ExtractDispositionValue(wchar_t* text) {
  static const wchar_t kKey[] = L"filename=";
  wchar_t* key = wcsstr(text, kKey);
  if (!key) return false;
  wchar_t* value = key + (sizeof(kKey) / sizeof(wchar_t) - 1);
  wchar_t* end;
  if (*value == L'"') {
    ++value;
    end = wcschr(value, L'"');
  } else {
    end = wcschr(value, L';');
  }
  // With no closing quote or semicolon the value runs to the end of the text.
  size_t n = end ? static_cast<size_t>(end - value) : wcslen(value);
  // Source and target overlap in the same buffer, hence the move. The value lies behind the key,
  // so the result always fits.
  wmemmove(text, value, n);
  text[n] = L'\0';
  return true;
}

void RedactUrl(const wchar_t* url, wchar_t* out, size_t capacity) {
  std::wstring text(url);
  text = text.substr(0, text.find(L'#'));
  size_t scheme = text.find(L"://");
  if (scheme != std::wstring::npos) {
    size_t host = scheme + 3;
    size_t end = text.find_first_of(L"/?", host);
    if (end == std::wstring::npos) end = text.size();
    size_t at = text.rfind(L'@', end);
    if (at != std::wstring::npos && at >= host) {
      size_t colon = text.find(L':', host);
      if (colon != std::wstring::npos && colon < at) text.replace(colon + 1, at - colon - 1, L"***");
    }
  }
  size_t query = text.find(L'?');
  if (query != std::wstring::npos) {
    std::wstring shown = text.substr(0, query + 1);
    size_t at = query + 1;
    while (at <= text.size()) {
      size_t end = text.find(L'&', at);
      if (end == std::wstring::npos) end = text.size();
      const std::wstring part = text.substr(at, end - at);
      const size_t equals = part.find(L'=');
      shown += equals == std::wstring::npos ? part : part.substr(0, equals + 1) + L"***";
      if (end < text.size()) shown += L'&';
      at = end + 1;
    }
    text = shown;
  }
  CopyCut(out, capacity, text.c_str());
}

std::wstring ResolveLocation(const wchar_t* scheme, const wchar_t* host, uint16_t port,
                             const wchar_t* path, const wchar_t* location) {
  const std::wstring where(location);
  // A scheme: letters, digits, "+", "-" or "." after a letter, then ":".
  size_t k = 0;
  if (iswalpha(where[0]))
    while (k < where.size() && (iswalnum(where[k]) || where[k] == L'+' || where[k] == L'-' || where[k] == L'.')) ++k;
  if (k > 0 && k < where.size() && where[k] == L':') return where;
  const std::wstring prefix = std::wstring(scheme) + L":";
  if (where.compare(0, 2, L"//") == 0) return prefix + where;
  std::wstring authority = wcschr(host, L':') ? L"[" + std::wstring(host) + L"]" : std::wstring(host);
  authority = prefix + L"//" + authority + L":" + std::to_wstring(port);
  if (where.empty()) return authority + path;
  if (where[0] == L'/') return authority + where;
  const std::wstring base(path);
  if (where[0] == L'?') return authority + base + where;
  const size_t slash = base.rfind(L'/');
  return authority + (slash == std::wstring::npos ? L"/" : base.substr(0, slash + 1)) + where;
}

}  // namespace download_internal

DownloadEngine::DownloadEngine(CDownload* owner) : m_pOwner(owner) {
  ClearAll();
  m_bUseProxy = false;
  m_nMaxConnections = 5;
  m_pfnCallback = nullptr;
  m_pUserData = nullptr;
}

DownloadEngine::~DownloadEngine() { CloseThreadHandles(); }

void DownloadEngine::ClearAll() {
  m_szUrl[0] = m_szFilePath[0] = m_szReferer[0] = m_szContentType[0] = L'\0';
  m_szUserName[0] = m_szPassword[0] = m_szProxy[0] = m_szUserAgent[0] = L'\0';
  m_pszCookie = nullptr;
  m_pBody = nullptr;
  m_nBodyLength = 0;
  m_dwTimeLimit = 0;
  m_dwStallLimit = 0;
  m_iExpectedLength = 0;
  m_iMaxBodyBytes = 0;
  m_bBoundedRanges = false;
  m_dwFirstRetryDelay = 0;
  m_pWrittenPrefix = nullptr;
  m_hGivenFile.Close();

  SetStatus(DownloadStatus::Idle);
  m_hThread = nullptr;
  m_hStopEvent = nullptr;
  m_iContentLength = -1;
  m_iReceivedContentLength = 0;
  m_iResumedLength = 0;
  m_bRandomAccess = false;
  m_bNotify = true;
  m_eLastNotified = DownloadStatus::ConnectingToServer;
  m_nError = 0;
  m_eStop = DownloadStop::None;
  m_dwLastError = 0;
  m_nRetries = 0;
  m_nHttpStatus = -1;
  m_nSpeed = 0;
  m_iElapsed = 0;
  m_iRemaining = 0;
  m_szFileName[0] = m_szResponseType[0] = L'\0';

  memset(&m_urlMain, 0, sizeof(m_urlMain));
  m_dwConnectFlags = 0;
  m_ftLastModified = 0;
  m_iServerDate = 0;
  m_bLastModified = false;
  m_szRedirectUrl[0] = L'\0';
  m_redirects.clear();
  m_pInet = nullptr;

  memset(m_connectionSlots, 0, sizeof(m_connectionSlots));
  m_connections.clear();
  m_dwRunStart = m_dwLastProgress = m_dwLastData = 0;
  m_nBytesSinceSample = 0;
  m_samples.clear();
  m_tStart = 0;

  m_hFile.Close();
  m_bGivenFile = false;
  memset(m_blockSlots, 0, sizeof(m_blockSlots));
  m_blocks.clear();
  m_nRecordLength = 0;

  m_bMetalink = false;
  m_nMetalinkIndex = 0;
  m_nMetalinkFiles = 0;
  m_szMetalinkTarget[0] = L'\0';
  m_mirrors.clear();
}

void DownloadEngine::Reset() {
  CloseThreadHandles();
  ClearAll();
}

void DownloadEngine::TakeOptions(DownloadOptions&& options) {
  using download_internal::CopyCut;
  CopyCut(m_szUrl, kUrlChars, options.url.c_str());
  CopyCut(m_szFilePath, kFilePathChars, options.filePath.c_str());
  m_bUseProxy = options.useProxy;
  m_nMaxConnections = options.maxConnections;
  m_dwTimeLimit = options.timeLimitMs;
  m_dwStallLimit = options.stallLimitMs;
  m_iMaxBodyBytes = options.maxBodyBytes;
  m_iExpectedLength = options.expectedLength;
  m_bBoundedRanges = options.boundedRanges;
  m_dwFirstRetryDelay = options.firstRetryDelayMs;
  m_pWrittenPrefix = options.writtenPrefix;
  m_pfnCallback = options.callback;
  m_pUserData = options.userData;
  m_progress = std::move(options.progress);
  CopyCut(m_szReferer, kUrlChars, options.referer.c_str());
  m_pszCookie = options.cookie;
  m_pBody = options.body;
  m_nBodyLength = options.bodyLength;
  CopyCut(m_szContentType, kPathBufferChars, options.contentType.c_str());
  CopyCut(m_szUserName, sizeof(m_szUserName) / sizeof(m_szUserName[0]), options.userName.c_str());
  CopyCut(m_szPassword, sizeof(m_szPassword) / sizeof(m_szPassword[0]), options.password.c_str());
  CopyCut(m_szProxy, kUrlChars, options.proxy.c_str());
  CopyCut(m_szUserAgent, kUrlChars, options.userAgent.c_str());
  m_hGivenFile = std::move(options.file);
  m_pInet = options.inet;
}

DownloadResult DownloadEngine::Result() const {
  DownloadResult result;
  result.status = m_eStatus;
  result.size = m_iContentLength;
  result.received = m_iReceivedContentLength;
  result.resumed = m_iResumedLength;
  result.segmented = m_bRandomAccess;
  result.error = m_nError;
  result.stop = m_eStop;
  result.lastError = m_dwLastError;
  result.retries = m_nRetries;
  result.httpStatus = m_nHttpStatus;
  result.serverDate = m_iServerDate;
  result.filePath = m_szFilePath;
  result.fileName = m_szFileName;
  return result;
}

platform::File DownloadEngine::TakeFile() { return std::move(m_hGivenFile); }

int DownloadEngine::OnStatus(DownloadStatus status, void* param) {
  return m_pOwner ? m_pOwner->OnStatus(status, param) : ReportStatus(status);
}

int DownloadEngine::ReportStatus(DownloadStatus status) {
  long long received = static_cast<long long>(m_iReceivedContentLength);
  switch (status) {
    case DownloadStatus::ConnectingToServer: {
      // A URL may carry credentials or a signed query; the log gets neither.
      wchar_t shown[kUrlChars];
      download_internal::RedactUrl(m_szUrl, shown, kUrlChars);
      EngineLog("ConnectingToServer, Url:%s\n", platform::WideToThreadAnsi(shown).c_str());
      break;
    }
    case DownloadStatus::ConnectedToServer:
      EngineLog("ConnectedToServer, Size:%lld", static_cast<long long>(m_iContentLength));
      EngineLog(", RandomAccess:%d\n", m_bRandomAccess ? 1 : 0);
      break;
    case DownloadStatus::FileCreated:
      EngineLog("FileCreated, Path:%s\n", platform::WideToThreadAnsi(m_szFilePath).c_str());
      break;
    case DownloadStatus::ReceivedData:
      EngineLog("ReceivedData, ReceivedSize:%lld\n", received);
      break;
    case DownloadStatus::Complete:
      EngineLog("Complete.\n");
      break;
    case DownloadStatus::Error:
      EngineLog("Error.ReceivedSize:%lld\n", received);
      break;
    case DownloadStatus::UserCancel:
      EngineLog("UserCancel.ReceivedSize:%lld\n", received);
      break;
    default:
      break;
  }
  if (!m_bNotify) return 1;
  if (status < m_eLastNotified) return 1;
  if (status == DownloadStatus::StartReceiving && m_eLastNotified == DownloadStatus::StartReceiving) return 1;
  m_eLastNotified = status;
  if (status == DownloadStatus::ReceivedData && m_progress)
    m_progress(m_iReceivedContentLength, m_iContentLength);
  if (!m_pfnCallback) return 1;
  return m_pfnCallback(m_pOwner, status, m_pUserData);
}

bool DownloadEngine::IsLiveSlot(const void* context) const {
  for (const DownloadConnection& slot : m_connectionSlots)
    if (&slot == context) return slot.hEvent != nullptr;
  return false;
}

namespace {
// Jobs whose worker is running; the status callback checks its context
// against their slots instead of probing memory. A notification that found
// its job holds it until it is done with it, and a job leaves only when none
// holds it: once its worker has unregistered it, nothing of WinINet's
// threads touches it any more, and its owner may destroy it at once.
constexpr int kMaxLiveJobs = 16;
struct LiveJob {
  DownloadEngine* job = nullptr;
  bool leaving = false;
  int notifications = 0;  // notifications at work on |job|
};
std::mutex g_liveJobsLock;
std::condition_variable g_notificationDone;
LiveJob g_liveJobs[kMaxLiveJobs];
}  // namespace

void RegisterLiveJob(DownloadEngine* job) {
  std::lock_guard<std::mutex> lock(g_liveJobsLock);
  for (LiveJob& entry : g_liveJobs) {
    if (entry.job == nullptr) {
      entry.job = job;
      return;
    }
  }
}

void UnregisterLiveJob(DownloadEngine* job) {
  std::unique_lock<std::mutex> lock(g_liveJobsLock);
  for (LiveJob& entry : g_liveJobs) {
    if (entry.job != job) continue;
    // No new notification finds it from here on; those at work finish.
    entry.leaving = true;
    g_notificationDone.wait(lock, [&] { return entry.notifications == 0; });
    entry = LiveJob();
  }
}

NotifiedJob::NotifiedJob(const void* context) {
  std::lock_guard<std::mutex> lock(g_liveJobsLock);
  for (int i = 0; i < kMaxLiveJobs; ++i) {
    LiveJob& entry = g_liveJobs[i];
    if (entry.job && !entry.leaving && entry.job->IsLiveSlot(context)) {
      ++entry.notifications;
      entry_ = i;
      return;
    }
  }
}

NotifiedJob::~NotifiedJob() {
  if (entry_ < 0) return;
  std::lock_guard<std::mutex> lock(g_liveJobsLock);
  if (--g_liveJobs[entry_].notifications == 0) g_notificationDone.notify_all();
}

DownloadEngine* NotifiedJob::get() const { return entry_ < 0 ? nullptr : g_liveJobs[entry_].job; }
