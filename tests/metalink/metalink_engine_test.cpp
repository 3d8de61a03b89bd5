// The engine's Metalink steps on a job: reading the document into the
// mirror list, and the temporary document file that never outlives them.
#include "download/metalink_engine.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "download/download_engine.h"
#include "download/temp_files.h"
#include "tests/download/engine_test_job.h"

namespace {

// A document as the engine has it: a file of the run's temporary area.
std::wstring TemporaryDocument(const std::string& bytes) {
  wchar_t path[kPathBufferChars];
  platform::File file;
  // On failure the path is empty, and Exists is then false, so the check that follows in each test
  // stops it.
  if (!temp_files::Create(path, &file) || !file.Write(bytes.data(), bytes.size())) return L"";
  return path;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Sets the two things ReadMetalinkDocument starts from here: the path of the document, held where
// a download's own file path goes, and the index of the wanted entry.
std::unique_ptr<EngineTestJob> JobReading(const std::wstring& path, int32_t index) {
  std::unique_ptr<EngineTestJob> job(new EngineTestJob());
  wcscpy(job->m_szFilePath, path.c_str());
  job->m_nMetalinkIndex = index;
  return job;
}

// The second entry, at index 1, lists four addresses, of which two can become mirrors. The gopher
// one is typed "http", so a check of the type alone would let it through.
const char kDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<metalink version=\"3.0\" xmlns=\"http://www.metalinker.org/\"><files>\n"
    "<file name=\"first.zip\"><resources><url type=\"http\">http://127.0.0.1:1/a</url></resources></file>\n"
    "<file name=\"second.zip\"><resources>\n"
    "  <url type=\"https\">https://localhost:2/b</url>\n"
    "  <url type=\"ftp\">ftp://u:p@127.0.0.1:21/pub/b%20c.zip</url>\n"
    "  <url type=\"http\">gopher://127.0.0.1/b</url>\n"
    "  <url type=\"http\">http://127.0.0.1:8080/b.zip?x=1</url>\n"
    "</resources></file>\n"
    "</files></metalink>\n";

TEST(MetalinkEngine, ParseTakesTheEntrysCrackableMirrorsAndDeletesTheDocument) {
  temp_files::Scope scope;
  std::wstring path = TemporaryDocument(kDocument);
  // The file has to be there first, or the later check that it is gone would also hold for a
  // document that was never written.
  ASSERT_TRUE(Exists(path));
  std::unique_ptr<EngineTestJob> job = JobReading(path, 1);
  ASSERT_TRUE(job->ReadMetalinkDocument());
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(job->m_nMetalinkFiles, 2);
  EXPECT_STREQ(job->m_szFileName, L"second.zip");
  // https is not a mirror type; a gopher URL does not crack into a record.
  ASSERT_EQ(job->m_mirrors.size(), 2u);
  // The mirrors stand in the document's order, so the ftp address comes before the http one.
  const UrlRecord& ftp = job->m_mirrors[0];
  EXPECT_EQ(ftp.nScheme, kSchemeFtp);
  EXPECT_STREQ(ftp.szUserName, L"u");
  EXPECT_STREQ(ftp.szUrlPath, L"/pub/b%20c.zip");  // kept undecoded
  EXPECT_EQ(ftp.dwResponseTime, 0u);
  const UrlRecord& http = job->m_mirrors[1];
  EXPECT_EQ(http.nScheme, kSchemeHttp);
  EXPECT_EQ(http.nPort, 8080);
  EXPECT_STREQ(http.szExtraInfo, L"?x=1");
}

// The cases fail at different stages: at the declaration, at index 2 with just entries 0 and 1
// present, at text that is no metalink, and at an entry whose sole https address leaves no mirror.
// Adding 22 to kDocument skips the XML declaration, 21 characters and a line break, since XML
// allows it nowhere but at the very start.
TEST(MetalinkEngine, EveryFailureStillDeletesTheDocument) {
  struct Case {
    const char* what;
    std::string text;
    int32_t index;
  } cases[] = {
      {"refused declaration", std::string("<!DOCTYPE metalink>") + (kDocument + 22), 0},
      {"index past the entries", kDocument, 2},
      {"not XML", "<html>Not Found", 0},
      {"no usable url", "<metalink><files><file><resources><url type=\"https\">https://h/x</url>"
                        "</resources></file></files></metalink>", 0},
  };
  temp_files::Scope scope;
  for (auto& c : cases) {
    std::wstring path = TemporaryDocument(c.text);
    ASSERT_TRUE(Exists(path)) << c.what;
    std::unique_ptr<EngineTestJob> job = JobReading(path, c.index);
    EXPECT_FALSE(job->ReadMetalinkDocument()) << c.what;
    EXPECT_FALSE(Exists(path)) << c.what;
    EXPECT_TRUE(job->m_mirrors.empty()) << c.what;
  }
}

// On the switch the job's file path moves to m_szMetalinkTarget, and m_szFilePath names a new
// temporary file for the document. The size and range support found so far are reset on the job
// and the connection alike, so 1234 becomes -1 in both.
TEST(MetalinkEngine, SwitchNamesAFreshTemporaryDocumentAndKeepsTheTarget) {
  temp_files::Scope scope;
  std::unique_ptr<EngineTestJob> job(new EngineTestJob());
  wcscpy(job->m_szFilePath, L"C:\\target\\pkg.zip");
  // These values differ from what is expected after the switch, so the checks below show that it
  // resets them.
  job->m_bRandomAccess = true;
  job->m_iContentLength = 1234;
  DownloadConnection connection = {};
  connection.bRangesSupported = true;
  connection.iContentLength = 1234;
  MetalinkEngine::EnterMetalinkMode(*job, &connection);
  EXPECT_TRUE(job->m_bMetalink);
  EXPECT_FALSE(job->m_bNotify);
  EXPECT_FALSE(job->m_bRandomAccess);
  EXPECT_FALSE(connection.bRangesSupported);
  EXPECT_EQ(job->m_iContentLength, -1);
  EXPECT_EQ(connection.iContentLength, -1);
  EXPECT_STREQ(job->m_szMetalinkTarget, L"C:\\target\\pkg.zip");
  std::wstring document = job->m_szFilePath;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // A result of 0 means the path begins with the temporary folder. The pattern is tied to the end
  // of the path alone, so the two checks together cover both ends: a folder "qb-" with 32 hex
  // digits, then a file such as download-7.tmp.
  EXPECT_EQ(document.compare(0, wcslen(temp), temp), 0) << document;
  EXPECT_TRUE(std::regex_search(document, std::wregex(L"\\\\qb-[0-9a-f]{32}\\\\download-\\d+\\.tmp$")))
      << document;
  // A new empty file of the run's private folder, gone with the run.
  ASSERT_TRUE(Exists(document));
  // The job still holds the path after this, but the file behind it is gone.
  temp_files::RemoveAll();
  EXPECT_FALSE(Exists(document));
}

}  // namespace
