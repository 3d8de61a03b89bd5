// The range, redirect, not-found and Metalink paths of the state machine,
// with answers scripted per request.
#include <string>

#include "download/temp_files.h"
#include "tests/download/scripted_inet.h"

namespace {

using scripted_inet::Answer;
using scripted_inet::Body;
using scripted_inet::FakeInet;
using scripted_inet::ScriptedJob;

// Content-Length is the full body size, and ranges decides whether the answer carries
// Accept-Ranges: bytes.
Answer Whole(const std::string& body, bool ranges) {
  Answer a;
  a.body = body;
  a.contentLength = std::to_wstring(body.size());
  a.ranges = ranges;
  return a;
}

Answer Ranged(const std::string& body, DWORD status = 206) {
  Answer a = Whole(body, true);
  a.status = status;
  a.fromRange = true;
  return a;
}

TEST(StateMachinePaths, BlocksComeFromRangeRequests) {
  ScriptedJob run;
  const std::string body = Body(3 * 1024 * 1024 + 5);
  run.inet.script = {Whole(body, true)};
  run.inet.answer = Ranged(body);
  run.options.maxConnections = 3;
  EXPECT_EQ(run.Go(), DownloadStatus::Complete);
  EXPECT_TRUE(run.job->m_bRandomAccess);
  EXPECT_EQ(run.inet.requests, 3);
  EXPECT_TRUE(run.File() == body);
}

TEST(StateMachinePaths, ARangeAnswerOf500IsRetriedAndTheBlockStillCompletes) {
  ScriptedJob run;
  const std::string body = Body(2 * 1024 * 1024);
  run.inet.script = {Whole(body, true), Ranged(body, 500)};
  run.inet.answer = Ranged(body);
  run.options.maxConnections = 2;
  EXPECT_EQ(run.Go(), DownloadStatus::Complete);
  EXPECT_EQ(run.job->m_nRetries, 1u);
  EXPECT_TRUE(run.File() == body);
}

TEST(StateMachinePaths, ARedirectIsFollowedAndRecorded) {
  ScriptedJob run;
  const std::string body = Body(50000);
  Answer moved;
  moved.status = 302;
  moved.location = L"http://example.invalid/moved/f.bin";
  run.inet.script = {moved, Whole(body, false)};
  EXPECT_EQ(run.Go(), DownloadStatus::Complete);
  EXPECT_EQ(run.inet.requests, 2);
  EXPECT_STREQ(run.job->m_szRedirectUrl, L"http://example.invalid/moved/f.bin");
  EXPECT_EQ(run.File(), body);
}

TEST(StateMachinePaths, NotFoundEndsTheJobWithItsErrorClass) {
  ScriptedJob run;
  Answer gone;
  gone.status = 404;
  run.inet.answer = gone;
  EXPECT_EQ(run.Go(), DownloadStatus::Error);
  EXPECT_EQ(run.job->m_nError, uint32_t{kDownloadErrorNotFound});
  EXPECT_EQ(run.job->m_nHttpStatus, 404);
  EXPECT_EQ(run.inet.requests, 1);  // the URL is marked failed: not asked again
}

TEST(StateMachinePaths, AMetalinkAnswerSwitchesToItsMirror) {
  temp_files::Scope scope;
  ScriptedJob run;
  const std::string body = Body(400000);
  Answer document;
  document.body =
      "<?xml version=\"1.0\"?>\n"
      "<metalink version=\"3.0\" xmlns=\"http://www.metalinker.org/\"><files>\n"
      "<file name=\"pkg.zip\"><resources>"
      "<url type=\"http\">http://example.invalid/mirror/pkg.zip</url>"
      "</resources></file></files></metalink>\n";
  document.contentLength = std::to_wstring(document.body.size());
  document.contentType = L"application/metalink+xml";
  run.inet.script = {document};
  run.inet.answer = Ranged(body);
  run.inet.answer.status = 200;
  run.inet.answer.fromRange = false;
  EXPECT_EQ(run.Go(), DownloadStatus::Complete);
  EXPECT_TRUE(run.job->m_bMetalink);
  EXPECT_STREQ(run.job->m_szFileName, L"pkg.zip");
  ASSERT_EQ(run.job->m_mirrors.size(), 1u);
  EXPECT_STREQ(run.job->m_mirrors[0].szUrlPath, L"/mirror/pkg.zip");
  EXPECT_TRUE(run.File() == body);
}

TEST(ScriptedInet, AHandleItNeverGaveOutIsAnError) {
  // A bare FakeInet, because the destructor of ScriptedJob expects unknownHandles to be 0.
  FakeInet inet;
  int bogus = 0;
  HINTERNET stray = &bogus;
  DWORD status = 0, length = sizeof(status);
  EXPECT_FALSE(inet.QueryInfo(stray, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  INTERNET_BUFFERSA buffers = {};
  EXPECT_FALSE(inet.ReadFileEx(stray, &buffers, 0, 0));
  EXPECT_EQ(inet.unknownHandles, 2);
}

}  // namespace
