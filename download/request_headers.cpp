// The header block of every request the engine sends.
#include <wchar.h>

#include <string>

#include "download/download_engine.h"

using download_internal::AppendCut;
using download_internal::CopyCut;

namespace {

// Lines with a value are formatted into a scratch buffer of 12504 bytes
// first; longer lines are cut there.
constexpr size_t kScratchChars = 12504 / 2;

void AppendLine(wchar_t* buffer, size_t capacity, const std::wstring& line) {
  wchar_t scratch[kScratchChars];
  CopyCut(scratch, kScratchChars, line.c_str());
  AppendCut(buffer, capacity, scratch);
}

// The digits and the minus sign are plain ASCII, so widening them one by one gives the same text.
std::wstring Decimal(int64_t v) {
  std::string s = std::to_string(static_cast<long long>(v));
  return std::wstring(s.begin(), s.end());
}

}  // namespace

void DownloadEngine::BuildRequestHeaders(DownloadConnection* connection, wchar_t* buffer,
                                    size_t capacity, bool acceptEncoding) {
  if (connection->pBlock || connection->iRequestedEnd >= 0) {
    const int64_t start = connection->pBlock ? connection->pBlock->iStart : 0;
    std::wstring range = L"Range: bytes=" + Decimal(start) + L"-";
    if (connection->iRequestedEnd >= 0) range += Decimal(connection->iRequestedEnd);
    AppendLine(buffer, capacity, range + L"\r\n");
  }
  if (m_szReferer[0]) AppendLine(buffer, capacity, std::wstring(L"Referer: ") + m_szReferer + L"\r\n");
  AppendCut(buffer, capacity, L"Pragma: no-cache\r\nCache-Control: no-cache\r\n");
  // Bounded answers are read to their end, so their connection can carry
  // the next block's request where the server keeps it open; open-ended
  // ones are left in the middle, and their connection is closed.
  if (!m_bBoundedRanges) AppendCut(buffer, capacity, L"Connection: close\r\n");
  if (acceptEncoding) AppendCut(buffer, capacity, L"Accept-Encoding: gzip, deflate\r\n");
  if (m_pszCookie && m_pszCookie[0])
    AppendLine(buffer, capacity, std::wstring(L"Cookie: ") + m_pszCookie + L"\r\n");
  if (m_nBodyLength != 0)
    AppendLine(buffer, capacity, L"Content-Length: " + Decimal(m_nBodyLength) + L"\r\n");
  if (m_szContentType[0])
    AppendLine(buffer, capacity, std::wstring(L"Content-Type: ") + m_szContentType + L"\r\n");
}
