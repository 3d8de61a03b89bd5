// Header block and the small text rules of the engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "download/download_engine.h"
#include "tests/download/engine_test_job.h"

namespace {

using namespace download_internal;

std::wstring Headers(EngineTestJob& job, DownloadConnection* c, bool acceptEncoding) {
  std::unique_ptr<wchar_t[]> buffer(new wchar_t[20840]());
  job.BuildRequestHeaders(c, buffer.get(), 20840, acceptEncoding);
  return buffer.get();
}

TEST(RequestHeaders, FixedBlockAloneAndEveryLineInOrder) {
  std::unique_ptr<EngineTestJob> job(new EngineTestJob());
  std::unique_ptr<DownloadConnection> c(new DownloadConnection());
  c->iRequestedEnd = -1;
  EXPECT_EQ(Headers(*job, c.get(), false),
            L"Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n");

  DownloadBlock block = {1, 0, INT64_C(5000000000), INT64_C(6000000000), 0};
  c->pBlock = &block;
  CopyCut(job->m_szReferer, kUrlChars, L"http://ref/");
  const wchar_t cookie[] = L"a=1";
  job->m_pszCookie = cookie;
  static const char body[] = "x=y";
  job->m_pBody = body;
  job->m_nBodyLength = 3;
  CopyCut(job->m_szContentType, kPathBufferChars, L"application/x-www-form-urlencoded");
  EXPECT_EQ(Headers(*job, c.get(), true),
            L"Range: bytes=5000000000-\r\n"
            L"Referer: http://ref/\r\n"
            L"Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n"
            L"Accept-Encoding: gzip, deflate\r\n"
            L"Cookie: a=1\r\n"
            L"Content-Length: 3\r\n"
            L"Content-Type: application/x-www-form-urlencoded\r\n");
}

TEST(RequestHeaders, ABoundedRangeNamesTheBlocksEndInFull) {
  std::unique_ptr<EngineTestJob> job(new EngineTestJob());
  std::unique_ptr<DownloadConnection> c(new DownloadConnection());
  DownloadBlock block = {1, 0, INT64_C(5000000000), INT64_C(6000000000), 0};
  c->pBlock = &block;
  c->iRequestedEnd = block.iEnd;
  EXPECT_EQ(Headers(*job, c.get(), false),
            L"Range: bytes=5000000000-6000000000\r\n"
            L"Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n");
  // The first request, before any block: from the start.
  c->pBlock = nullptr;
  c->iRequestedEnd = kFirstRangeBytes - 1;
  EXPECT_EQ(Headers(*job, c.get(), false),
            L"Range: bytes=0-262143\r\n"
            L"Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n");
}

TEST(RequestHeaders, AppendsAreCutToTheBuffer) {
  std::unique_ptr<EngineTestJob> job(new EngineTestJob());
  std::unique_ptr<DownloadConnection> c(new DownloadConnection());
  c->iRequestedEnd = -1;
  std::wstring longCookie(30000, L'c');
  job->m_pszCookie = longCookie.c_str();
  std::unique_ptr<wchar_t[]> buffer(new wchar_t[100]());
  job->BuildRequestHeaders(c.get(), buffer.get(), 100, false);
  EXPECT_EQ(std::wstring(buffer.get()).size(), 99u);
  // A line longer than the scratch buffer is cut there.
  std::unique_ptr<wchar_t[]> big(new wchar_t[20840]());
  job->BuildRequestHeaders(c.get(), big.get(), 20840, false);
  EXPECT_EQ(std::wstring(big.get()).size(), 62u + 6251u);
}

TEST(Disposition, ValueExtraction) {
  struct Case {
    const wchar_t* in;
    bool ok;
    const wchar_t* out;
  } cases[] = {
      {L"attachment; filename=\"a%20b.zip\"", true, L"a%20b.zip"},
      {L"attachment; filename=pkg.zip; size=3", true, L"pkg.zip"},
      {L"attachment; filename=tail.zip", true, L"tail.zip"},
      {L"attachment; filename=\"open", true, L"open"},
      {L"inline", false, nullptr},
      {L"attachment; FILENAME=x", false, nullptr},
  };
  for (const Case& k : cases) {
    wchar_t text[260];
    CopyCut(text, 260, k.in);
    EXPECT_EQ(ExtractDispositionValue(text), k.ok) << k.in;
    if (k.ok) {
      EXPECT_STREQ(text, k.out);
    }
  }
}

TEST(Numbers, DecimalAndContentLength) {
  EXPECT_EQ(ParseDecimal(L"  2"), 2);
  EXPECT_EQ(ParseDecimal(L"-7x"), -7);
  EXPECT_EQ(ParseDecimal(L"abc"), 0);
  EXPECT_EQ(ParseDecimal(L"+12345678901"), INT64_C(12345678901));
  struct Case {
    const wchar_t* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {L"1000", true, 1000},   {L" 42 ", true, 42},  {L"0", true, 0},
      {L"-5", false, 0},       {L"abc", false, 0},   {L"12abc", false, 0},
      {L"", false, 0},         {L"+3", false, 0},    {L"99999999999999999999", false, 0},
      {L"6000000000", true, INT64_C(6000000000)},
  };
  for (const Case& k : cases) {
    int64_t v = -99;
    EXPECT_EQ(ParseContentLength(k.text, &v), k.ok) << k.text;
    if (k.ok) {
      EXPECT_EQ(v, k.value) << k.text;
    }
  }
}

TEST(Numbers, ContentRange) {
  struct Case {
    const wchar_t* text;
    bool ok;
    int64_t first, last, total;
  } cases[] = {
      {L"bytes 0-99/100", true, 0, 99, 100},
      {L" bytes 5000000000-5999999999/6000000000 ", true, INT64_C(5000000000), INT64_C(5999999999),
       INT64_C(6000000000)},
      {L"bytes 7-7/8", true, 7, 7, 8},
      {L"bytes 0-99/*", false, 0, 0, 0},         // size unknown
      {L"bytes */100", false, 0, 0, 0},          // an unsatisfied range
      {L"bytes 10-9/100", false, 0, 0, 0},       // backwards
      {L"bytes 0-100/100", false, 0, 0, 0},      // past the size
      {L"bytes -1-99/100", false, 0, 0, 0},
      {L"bytes 0-99/100x", false, 0, 0, 0},
      {L"bytes=0-99/100", false, 0, 0, 0},
      {L"items 0-99/100", false, 0, 0, 0},
      {L"bytes 0-99/99999999999999999999", false, 0, 0, 0},
      {L"", false, 0, 0, 0},
  };
  for (const Case& k : cases) {
    int64_t first = -9, last = -9, total = -9;
    EXPECT_EQ(ParseContentRange(k.text, &first, &last, &total), k.ok) << k.text;
    if (k.ok) {
      EXPECT_EQ(first, k.first) << k.text;
      EXPECT_EQ(last, k.last) << k.text;
      EXPECT_EQ(total, k.total) << k.text;
    }
  }
}

TEST(Log, UrlPasswordAndQueryValuesAreHidden) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"http://u:secret@host/p?q=a:b@c", L"http://u:***@host/p?q=***"},
      {L"ftp://user@host/x", L"ftp://user@host/x"},
      {L"http://host/a:b@c", L"http://host/a:b@c"},
      {L"http://u:p:q@host:81/", L"http://u:***@host:81/"},
      {L"not a url", L"not a url"},
      // Signed download URLs carry their tokens in the query.
      {L"https://cdn/p.zip?X-Amz-Signature=abc123&X-Amz-Expires=60",
       L"https://cdn/p.zip?X-Amz-Signature=***&X-Amz-Expires=***"},
      {L"http://h/p?token&a=&b=c=d", L"http://h/p?token&a=***&b=***"},
      {L"http://h/p?", L"http://h/p?"},
      {L"http://h/p?s=1#frag", L"http://h/p?s=***"},
      {L"http://h/p#s=1", L"http://h/p"},
  };
  for (const Case& k : cases) {
    wchar_t out[kUrlChars];
    RedactUrl(k.in, out, kUrlChars);
    EXPECT_STREQ(out, k.out);
  }
}

TEST(Redirects, LocationsAreReadAgainstTheRequest) {
  struct Case {
    const wchar_t* location;
    const wchar_t* out;
  } cases[] = {
      {L"http://other:8080/x?y", L"http://other:8080/x?y"},
      {L"ftp://files/p.zip", L"ftp://files/p.zip"},
      {L"//cdn.example/p.zip", L"https://cdn.example/p.zip"},
      {L"/top/p.zip", L"https://host:8443/top/p.zip"},
      {L"?v=2", L"https://host:8443/dir/a.zip?v=2"},
      {L"b.zip", L"https://host:8443/dir/b.zip"},
      {L"sub/b.zip?t=1", L"https://host:8443/dir/sub/b.zip?t=1"},
      {L"", L"https://host:8443/dir/a.zip"},
      // A path segment with a colon after a slash is no scheme.
      {L"./a:b", L"https://host:8443/dir/./a:b"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(ResolveLocation(L"https", L"host", 8443, L"/dir/a.zip", k.location), k.out) << k.location;
  EXPECT_EQ(ResolveLocation(L"http", L"::1", 80, L"/a", L"/b"), L"http://[::1]:80/b");
}

TEST(Notifications, OrderIsNonDecreasingAndStartReceivingOnce) {
  std::unique_ptr<EngineTestJob> job(new EngineTestJob());
  std::vector<int> seen;
  job->m_pUserData = &seen;
  job->m_pfnCallback = [](CDownload*, DownloadStatus s, void* user) {
    static_cast<std::vector<int>*>(user)->push_back(static_cast<int>(s));
    return s == DownloadStatus::UserCancel ? 0 : 1;
  };
  int results[] = {
      job->OnStatus(DownloadStatus::ConnectingToServer), job->OnStatus(DownloadStatus::ConnectedToServer), job->OnStatus(DownloadStatus::StartReceiving),
      job->OnStatus(DownloadStatus::StartReceiving),     job->OnStatus(DownloadStatus::CreatingFile),      job->OnStatus(DownloadStatus::ReceivedData),
      job->OnStatus(DownloadStatus::ReceivedData),       job->OnStatus(DownloadStatus::UserCancel),
  };
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 5, 6, 6, 9}));
  EXPECT_EQ(results[7], 0);
  job->m_bNotify = false;
  EXPECT_EQ(job->OnStatus(DownloadStatus::Complete), 1);
  EXPECT_EQ(seen.size(), 6u);
}

}  // namespace
