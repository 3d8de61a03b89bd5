// Session, server connection and request of one connection, and the
// queries the state machine makes on a response.
#include <string.h>
#include <wchar.h>

#include <memory>
#include <new>
#include <string>

#include "download/download_engine.h"
#include "download/engine.h"
#include "download/ftp_engine.h"
#include "download/inet_api.h"
#include "platform/codepage.h"
#include "platform/filetime.h"
#include "platform/filetime_win.h"

using download_internal::CopyCut;

namespace {

// Shared by all jobs; written once, before the first session is opened.
wchar_t g_szDefaultAgent[kUrlChars];

constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP |
                                INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS | INTERNET_FLAG_NO_UI |
                                INTERNET_FLAG_PRAGMA_NOCACHE;
static_assert(kRequestFlags == 0x8400C300, "request flags");
// Redirects are followed by the engine, which counts them, refuses a loop
// and a way from https to plain text; WinINet would follow any of them
// without end.
constexpr DWORD kNoAutoRedirect = INTERNET_FLAG_NO_AUTO_REDIRECT;

constexpr size_t kHeaderChars = 20840;

HINTERNET InetHandle(void* h) { return static_cast<HINTERNET>(h); }

}  // namespace

InetApi& DownloadEngine::Inet() { return m_pInet ? *m_pInet : RealInet(); }

bool DownloadEngine::CrackUrl(const wchar_t* url, UrlRecord* record, bool decode) {
  memset(record, 0, sizeof(*record));
  URL_COMPONENTSW parts;
  memset(&parts, 0, sizeof(parts));
  parts.dwStructSize = sizeof(parts);
  parts.lpszScheme = record->szScheme;
  parts.dwSchemeLength = 32;
  parts.lpszHostName = record->szHostName;
  parts.dwHostNameLength = 256;
  parts.lpszUserName = record->szUserName;
  parts.dwUserNameLength = 128;
  parts.lpszPassword = record->szPassword;
  parts.dwPasswordLength = 128;
  parts.lpszUrlPath = record->szUrlPath;
  parts.dwUrlPathLength = 2048;
  parts.lpszExtraInfo = record->szExtraInfo;
  parts.dwExtraInfoLength = 2048;
  if (!Inet().CrackUrl(url, static_cast<DWORD>(wcslen(url)), decode ? ICU_DECODE : 0, &parts))
    return false;
  if (parts.nScheme != INTERNET_SCHEME_FTP && parts.nScheme != INTERNET_SCHEME_HTTP &&
      parts.nScheme != INTERNET_SCHEME_HTTPS)
    return false;
  record->nPort = parts.nPort;
  record->nScheme = parts.nScheme;
  record->dwResponseTime = 0;
  record->bFailed = false;
  record->nLastStatus = -1;
  return true;
}

const wchar_t* DownloadEngine::CurrentUrl() const { return m_szRedirectUrl[0] ? m_szRedirectUrl : m_szUrl; }

void* DownloadEngine::OpenInternet(uint32_t flags) {
  const wchar_t* agent = m_szUserAgent;
  if (!agent[0]) {
    if (!g_szDefaultAgent[0]) CopyCut(g_szDefaultAgent, kUrlChars, L"download_agent");
    agent = g_szDefaultAgent;
  }
  return Inet().Open(agent, m_bUseProxy ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_DIRECT, flags);
}

void* DownloadEngine::ConnectTo(void* session, const UrlRecord& url, uintptr_t context) {
  const wchar_t* user = url.szUserName[0] ? url.szUserName : m_szUserName[0] ? m_szUserName : nullptr;
  const wchar_t* password = url.szPassword[0] ? url.szPassword : m_szPassword[0] ? m_szPassword : nullptr;
  DWORD service = url.nScheme == kSchemeFtp ? INTERNET_SERVICE_FTP : INTERNET_SERVICE_HTTP;
  return Inet().Connect(InetHandle(session), url.szHostName, url.nPort, user, password, service, m_dwConnectFlags,
                        context);
}

bool DownloadEngine::OpenSession(DownloadConnection* c) {
  c->hSession = OpenInternet(INTERNET_FLAG_ASYNC);
  if (!c->hSession) return false;
  Inet().InstallCallback(InetHandle(c->hSession), true);
  c->hConnect = ConnectTo(c->hSession, *c->pUrl, reinterpret_cast<uintptr_t>(c));
  if (!c->hConnect) return false;
  if (m_szProxy[0]) {
    std::string proxy = platform::WideToThreadAnsi(m_szProxy);
    INTERNET_PROXY_INFO info;
    info.dwAccessType = INTERNET_OPEN_TYPE_PROXY;
    info.lpszProxy = reinterpret_cast<LPCTSTR>(proxy.c_str());
    info.lpszProxyBypass = reinterpret_cast<LPCTSTR>("");
    Inet().SetOptionA(InetHandle(c->hSession), INTERNET_OPTION_PROXY, &info, sizeof(info));
  }
  return true;
}

bool DownloadEngine::SendRequest(DownloadConnection* c) {
  const wchar_t* verb = m_pBody ? L"POST" : L"GET";
  std::wstring object = std::wstring(c->pUrl->szUrlPath) + c->pUrl->szExtraInfo;
  if (object.size() > 2047) object.resize(2047);
  DWORD flags = kRequestFlags | kNoAutoRedirect;
  if (m_pszCookie) flags |= INTERNET_FLAG_NO_COOKIES;
  if (c->pUrl->nScheme == kSchemeHttps) flags |= INTERNET_FLAG_SECURE;
  LPCWSTR accept[] = {L"*/*", nullptr};
  c->hRequest = Inet().OpenRequest(InetHandle(c->hConnect), verb, object.c_str(), L"HTTP/1.1", accept, flags,
                                   reinterpret_cast<DWORD_PTR>(c));
  if (!c->hRequest) return false;
  DWORD timeout = 15000;
  Inet().SetOption(InetHandle(c->hRequest), INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
  BOOL decoding = TRUE;
  bool acceptEncoding =
      Inet().SetOption(InetHandle(c->hRequest), INTERNET_OPTION_HTTP_DECODING, &decoding, sizeof(decoding)) != FALSE;
  std::unique_ptr<wchar_t[]> headers(new (std::nothrow) wchar_t[kHeaderChars]());
  if (headers) BuildRequestHeaders(c, headers.get(), kHeaderChars, acceptEncoding);
  INTERNET_BUFFERSW in;
  memset(&in, 0, sizeof(in));
  in.dwStructSize = sizeof(in);
  if (headers) {
    in.lpcszHeader = headers.get();
    in.dwHeadersLength = static_cast<DWORD>(wcslen(headers.get()));
  }
  return Inet().SendRequestEx(InetHandle(c->hRequest), &in, HSR_ASYNC, reinterpret_cast<DWORD_PTR>(c)) != FALSE;
}

int32_t DownloadEngine::QueryStatusCode(DownloadConnection* c) {
  if (!c->hRequest) return 0;
  DWORD status = 0, length = sizeof(status);
  if (!Inet().QueryInfo(InetHandle(c->hRequest), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length))
    return 0;
  return static_cast<int32_t>(status);
}

bool DownloadEngine::QueryContentLength(DownloadConnection* c) {
  if (!c->hRequest) return false;
  if (c->pUrl->nScheme == kSchemeFtp) {
    if (!FtpEngine::QuerySize(*this, c, &c->iContentLength)) return false;
  } else {
    wchar_t text[260] = {};
    DWORD length = sizeof(text);
    if (!Inet().QueryInfo(InetHandle(c->hRequest), HTTP_QUERY_CONTENT_LENGTH, text, &length)) return false;
    int64_t value = 0;
    if (!download_internal::ParseContentLength(text, &value)) {
      // The platform reads the body by its own reading of a broken size
      // (a prefix of digits), so no length read to the end can be trusted:
      // a size no answer can match keeps the answer from being accepted.
      c->iContentLength = kBrokenLength;
      return false;
    }
    c->iContentLength = value;
  }
  if (m_iContentLength == -1) m_iContentLength = c->iContentLength;
  return true;
}

bool DownloadEngine::QueryContentRange(DownloadConnection* c, int64_t* first, int64_t* last,
                                  int64_t* total) {
  if (!c->hRequest) return false;
  wchar_t text[260] = {};
  DWORD length = sizeof(text) - sizeof(wchar_t);
  return Inet().QueryInfo(InetHandle(c->hRequest), HTTP_QUERY_CONTENT_RANGE, text, &length) &&
         download_internal::ParseContentRange(text, first, last, total);
}

bool DownloadEngine::QueryRangeSupport(DownloadConnection* c) {
  if (!c->hRequest || m_iContentLength == -1 || m_pBody) return false;
  wchar_t version[64] = {};
  DWORD length = sizeof(version) - sizeof(wchar_t);
  if (!Inet().QueryInfo(InetHandle(c->hRequest), HTTP_QUERY_VERSION, version, &length)) return false;
  if (wcscmp(version, L"HTTP/1.1") != 0) return false;
  wchar_t ranges[260] = {};
  length = sizeof(ranges) - sizeof(wchar_t);
  if (!Inet().QueryInfo(InetHandle(c->hRequest), HTTP_QUERY_ACCEPT_RANGES, ranges, &length)) return false;
  c->bRangesSupported = true;
  return true;
}

void DownloadEngine::QueryServerDate(DownloadConnection* c) {
  SYSTEMTIME time;
  DWORD length = sizeof(time);
  FILETIME ft;
  m_iServerDate = 0;
  if (!c->hRequest ||
      !Inet().QueryInfo(InetHandle(c->hRequest), HTTP_QUERY_DATE | HTTP_QUERY_FLAG_SYSTEMTIME, &time, &length) ||
      !SystemTimeToFileTime(&time, &ft))
    return;
  int64_t rest = 0;
  platform::FiletimeToUnix(platform::FromFiletime(ft), &m_iServerDate, &rest);
}

bool DownloadEngine::QueryLastModified(DownloadConnection* c) {
  if (!c->hRequest || m_bLastModified) return false;
  SYSTEMTIME time;
  DWORD length = sizeof(time);
  if (!Inet().QueryInfo(InetHandle(c->hRequest), HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &time,
                        &length))
    return false;
  FILETIME ft;
  if (!SystemTimeToFileTime(&time, &ft)) return false;
  m_ftLastModified = platform::FromFiletime(ft);
  m_bLastModified = true;
  return true;
}

bool DownloadEngine::QueryContentType(DownloadConnection* c) {
  if (!c->hRequest || c->pUrl->nScheme == kSchemeFtp) return false;
  DWORD length = sizeof(m_szResponseType) - sizeof(wchar_t);
  return Inet().QueryInfo(InetHandle(c->hRequest), HTTP_QUERY_CONTENT_TYPE, m_szResponseType, &length) != FALSE;
}

bool DownloadEngine::IsMetalinkResponse(DownloadConnection* c) {
  wchar_t type[260] = {};
  DWORD length = sizeof(type) - sizeof(wchar_t);
  if (!Inet().QueryInfo(InetHandle(c->hRequest), HTTP_QUERY_CONTENT_TYPE, type, &length)) return false;
  return wcscmp(type, L"application/metalink+xml") == 0;
}

bool DownloadEngine::QueryFileName(DownloadConnection* c) {
  if (c->bMirror) return false;
  DWORD length = sizeof(m_szFileName);
  memset(m_szFileName, 0, sizeof(m_szFileName));
  if (Inet().QueryInfo(InetHandle(c->hRequest), HTTP_QUERY_CONTENT_DISPOSITION, m_szFileName, &length)) {
    m_szFileName[kPathBufferChars - 1] = L'\0';
    if (ParseDispositionFileName(m_szFileName)) return true;
  }
  m_szFileName[0] = L'\0';
  return false;
}

bool DownloadEngine::ParseDispositionFileName(wchar_t* text) {
  size_t n = wcslen(text);
  if (!download_internal::ExtractDispositionValue(text)) return false;
  // The platform's URL cracker decodes the percent escapes of the name; the
  // loopback URL is never requested.
  wchar_t url[kUrlChars];
  CopyCut(url, kUrlChars, (std::wstring(L"http://127.0.0.1/") + text).c_str());
  std::unique_ptr<UrlRecord> record(new UrlRecord());
  if (!CrackUrl(url, record.get(), true)) return false;
  std::wstring name = std::wstring(record->szUrlPath[0] ? record->szUrlPath + 1 : record->szUrlPath) +
                      record->szExtraInfo;
  CopyCut(text, n, name.c_str());
  return true;
}
