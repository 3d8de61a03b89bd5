// Blocks, resume record and target file of a job, on real files.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "download/download_engine.h"
#include "download/resume_record.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "tests/download/engine_test_job.h"

namespace {

const size_t kFrame = resume_record::kFrameBytes;

std::vector<std::wstring>& MadePaths() {
  static std::vector<std::wstring> paths;
  return paths;
}

class RemoveTempFiles : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const std::wstring& p : MadePaths()) platform::RemoveFile(p);
  }
};
const ::testing::Environment* const kCleanup = ::testing::AddGlobalTestEnvironment(new RemoveTempFiles);

std::wstring TempPath(const char* name) {
  static int serial = 0;
  std::string n = std::string("qbdl_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                  "_" + name + "_" + std::to_string(++serial);
  std::wstring path = platform::TempDirectory() + std::wstring(n.begin(), n.end());
  platform::RemoveFile(path);  // left by an earlier run
  MadePaths().push_back(path);
  return path;
}

std::vector<unsigned char> ReadAll(const std::wstring& path) {
  platform::File f = platform::File::Open(path, platform::File::Access::Read);
  uint64_t size = 0;
  f.GetSize(&size);
  std::vector<unsigned char> data(static_cast<size_t>(size));
  size_t got = 0;
  if (size) f.ReadAt(0, data.data(), data.size(), &got);
  return data;
}

void WriteAll(const std::wstring& path, const std::vector<unsigned char>& data) {
  platform::File f = platform::File::Open(path, platform::File::Access::CreateAlways);
  ASSERT_TRUE(f.IsOpen());
  if (!data.empty()) {
    ASSERT_TRUE(f.Write(data.data(), data.size()));
  }
}

struct Job {
  std::unique_ptr<EngineTestJob> d{new EngineTestJob()};
  DownloadConnection* c[kMaxSlots] = {};
  std::vector<unsigned char> buffers[kMaxSlots];
  std::wstring path;

  Job(const std::wstring& p, int64_t length, bool segmented, uint32_t connections = 5) : path(p) {
    download_internal::CopyCut(d->m_szFilePath, kPathBufferChars, p.c_str());
    d->m_iContentLength = length;
    d->m_bRandomAccess = segmented;
    d->m_nMaxConnections = connections;
    for (int i = 0; i < kMaxSlots; ++i) {
      c[i] = &d->m_connectionSlots[i];
      buffers[i].resize(kReadBufferSize);
      c[i]->buffer = buffers[i].data();
    }
  }
  ~Job() { d->FinishFile(); }

  // Delivers n bytes of the resource (byte k is k mod 251) into connection
  // i's block, as a read would.
  bool Deliver(int i, uint32_t n) {
    DownloadConnection* conn = c[i];
    int64_t at = conn->pBlock ? conn->pBlock->iStart + conn->pBlock->iReceived : d->m_iReceivedContentLength;
    for (uint32_t k = 0; k < n; ++k) conn->buffer[k] = static_cast<unsigned char>((at + k) % 251);
    conn->readBuffers.dwBufferLength = n;
    return d->WriteData(conn);
  }
};

TEST(Blocks, TwoConnectionsHalveAFreshMillionBytes) {
  Job job(TempPath("f"), 1000000, true);
  ASSERT_TRUE(job.d->OpenTargetFile());
  ASSERT_TRUE(job.d->AssignBlock(job.c[0], nullptr));
  ASSERT_TRUE(job.d->AssignBlock(job.c[1], nullptr));
  EXPECT_EQ(job.c[0]->pBlock->iStart, 0);
  EXPECT_EQ(job.c[0]->pBlock->iEnd, 499999);
  EXPECT_EQ(job.c[1]->pBlock->iStart, 500000);
  EXPECT_EQ(job.c[1]->pBlock->iEnd, 999999);
  EXPECT_TRUE(job.c[1]->pBlock->bClaimed);
  EXPECT_FALSE(job.c[1]->pBlock->bActive);
  uint64_t size = 0;
  ASSERT_TRUE(job.d->m_hFile.GetSize(&size));
  EXPECT_EQ(size, 1000000u);  // preallocated
}

TEST(Blocks, SplitOnlyAbove256KiB) {
  struct Case {
    int64_t length;
    bool splits;
    int64_t kept, given;
  } cases[] = {
      {262144, false, 0, 0},
      {262145, true, 131073, 131072},
      {1000001, true, 500001, 500000},
  };
  for (const Case& k : cases) {
    Job job(TempPath("s"), k.length, true);
    ASSERT_TRUE(job.d->OpenTargetFile());
    ASSERT_TRUE(job.d->AssignBlock(job.c[0], nullptr));
    EXPECT_EQ(job.d->AssignBlock(job.c[1], nullptr), k.splits) << k.length;
    if (!k.splits) continue;
    EXPECT_EQ(MissingBytes(*job.c[0]->pBlock), k.kept);
    EXPECT_EQ(MissingBytes(*job.c[1]->pBlock), k.given);
  }
}

TEST(Blocks, SplitCountsMissingNotLengthAndStopsAtTenSlots) {
  Job job(TempPath("t"), 100 * 1024 * 1024, true, 10);
  ASSERT_TRUE(job.d->OpenTargetFile());
  ASSERT_TRUE(job.d->AssignBlock(job.c[0], nullptr));
  job.c[0]->pBlock->bActive = 1;
  ASSERT_TRUE(job.Deliver(0, 32768));
  ASSERT_TRUE(job.d->AssignBlock(job.c[1], nullptr));
  // Half of the missing bytes, not of the block.
  EXPECT_EQ(job.c[1]->pBlock->iStart, 32768 + (100 * 1024 * 1024 - 32768) - (100 * 1024 * 1024 - 32768) / 2);
  for (int i = 2; i < kMaxSlots; ++i) ASSERT_TRUE(job.d->AssignBlock(job.c[i], nullptr)) << i;
  DownloadConnection extra = {};
  EXPECT_FALSE(job.d->AssignBlock(&extra, nullptr));
  EXPECT_EQ(job.d->m_blocks.size(), static_cast<size_t>(kMaxSlots));
}

TEST(Blocks, PredecessorContinuesIntoTheNextBlockAndReleaseFreesTheSlot) {
  Job job(TempPath("p"), 1000000, true);
  ASSERT_TRUE(job.d->OpenTargetFile());
  ASSERT_TRUE(job.d->AssignBlock(job.c[0], nullptr));
  ASSERT_TRUE(job.d->AssignBlock(job.c[1], nullptr));
  job.c[1]->pBlock->bClaimed = 0;  // its connection went away
  DownloadBlock* first = job.c[0]->pBlock;
  int64_t end = first->iEnd;
  job.d->ReleaseBlock(job.c[0]);
  EXPECT_EQ(job.c[0]->pBlock, nullptr);
  static const DownloadBlock kZero = {};
  EXPECT_EQ(memcmp(first, &kZero, sizeof(kZero)), 0);
  ASSERT_TRUE(job.d->AssignBlock(job.c[0], &end));
  EXPECT_EQ(job.c[0]->pBlock->iStart, end + 1);
  EXPECT_EQ(job.d->m_blocks.size(), 1u);
}

TEST(Blocks, ReleasingABlockTakenOverFromAWaitingConnectionDetachesIt) {
  Job job(TempPath("o"), 1000000, true);
  ASSERT_TRUE(job.d->OpenTargetFile());
  ASSERT_TRUE(job.d->AssignBlock(job.c[0], nullptr));
  ASSERT_TRUE(job.d->AssignBlock(job.c[1], nullptr));  // waits for its range answer
  job.d->m_connections = {job.c[0], job.c[1]};
  job.c[0]->pBlock->bActive = 1;
  int64_t end = job.c[0]->pBlock->iEnd;
  job.d->ReleaseBlock(job.c[0]);
  // c0's answer runs on into c1's block, claimed but not yet read.
  ASSERT_TRUE(job.d->AssignBlock(job.c[0], &end));
  ASSERT_EQ(job.c[0]->pBlock, job.c[1]->pBlock);
  job.c[0]->pBlock->bActive = 1;
  job.c[0]->pBlock->iReceived = MissingBytes(*job.c[0]->pBlock);
  job.d->ReleaseBlock(job.c[0]);
  // The slot is free again; c1 must not go on with a cleared block (it
  // would ask for bytes=0- and write over the start of the file).
  EXPECT_EQ(job.c[1]->pBlock, nullptr);
  EXPECT_TRUE(job.d->m_blocks.empty());
  job.d->m_connections.clear();
}

TEST(ResumeRecord, CutDownloadLeavesTheRecordAndTheNextJobResumes) {
  std::wstring path = TempPath("r");
  const int64_t length = 1000000;
  {
    Job job(path, length, true);
    ASSERT_TRUE(job.d->OpenTargetFile());
    ASSERT_TRUE(job.d->AssignBlock(job.c[0], nullptr));
    ASSERT_TRUE(job.d->AssignBlock(job.c[1], nullptr));
    ASSERT_TRUE(job.Deliver(0, 30000));
    ASSERT_TRUE(job.Deliver(1, 1000));
    EXPECT_EQ(job.d->m_iReceivedContentLength, 31000);
  }
  std::vector<unsigned char> data = ReadAll(path);
  ASSERT_EQ(data.size(), static_cast<size_t>(length) + kFrame + 2 * 32);
  // n, two blocks in list order, L, marker.
  const unsigned char* rec = data.data() + length;
  EXPECT_EQ(rec[0], 2);
  DownloadBlock b0 = resume_record::DecodeBlock(rec + 4);
  DownloadBlock b1 = resume_record::DecodeBlock(rec + 36);
  EXPECT_EQ(b0.bClaimed, 1);
  EXPECT_EQ(b0.iStart, 0);
  EXPECT_EQ(b0.iEnd, 499999);
  EXPECT_EQ(b0.iReceived, 30000);
  EXPECT_EQ(b1.iStart, 500000);
  EXPECT_EQ(b1.iEnd, 999999);
  EXPECT_EQ(b1.iReceived, 1000);
  EXPECT_EQ(rec[68], 68);
  EXPECT_TRUE(resume_record::IsMarker(rec + 72));
  EXPECT_EQ(memcmp(rec + 72, u"56656C6D6F726961", 32), 0);
  for (int64_t k = 0; k < 30000; ++k) ASSERT_EQ(data[k], k % 251);

  Job next(path, length, true);
  ASSERT_TRUE(next.d->OpenTargetFile());
  EXPECT_EQ(next.d->m_iResumedLength, 31000);
  EXPECT_EQ(next.d->m_iReceivedContentLength, 31000);
  ASSERT_EQ(next.d->m_blocks.size(), 2u);
  EXPECT_EQ(next.d->m_blocks[0]->iStart, 30000);
  EXPECT_EQ(next.d->m_blocks[0]->iReceived, 0);
  EXPECT_EQ(next.d->m_blocks[0]->bClaimed, 0);
  EXPECT_EQ(next.d->m_blocks[1]->iStart, 501000);
  // Fill everything: the finished file carries no record.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(next.d->AssignBlock(next.c[i], nullptr));
    while (MissingBytes(*next.c[i]->pBlock) > 0)
      ASSERT_TRUE(next.Deliver(i, static_cast<uint32_t>(std::min<int64_t>(32768, MissingBytes(*next.c[i]->pBlock)))));
  }
  next.d->FinishFile();
  data = ReadAll(path);
  ASSERT_EQ(data.size(), static_cast<size_t>(length));
  for (int64_t k = 0; k < length; ++k) ASSERT_EQ(data[k], k % 251) << k;
}

TEST(ResumeRecord, RecordOfFinishedRangesOnlyResumesWhole) {
  std::wstring path = TempPath("w");
  const int64_t length = 300000;
  {
    Job job(path, length, true);
    ASSERT_TRUE(job.d->OpenTargetFile());
    ASSERT_TRUE(job.d->AssignBlock(job.c[0], nullptr));
    for (int64_t left = length; left > 0; left -= 32768)
      ASSERT_TRUE(job.Deliver(0, static_cast<uint32_t>(std::min<int64_t>(left, 32768))));
    // Cut before the block leaves the list: the record names a full block.
    job.d->m_iReceivedContentLength = length - 1;
  }
  Job next(path, length, true);
  ASSERT_TRUE(next.d->OpenTargetFile());
  EXPECT_EQ(next.d->m_iReceivedContentLength, length);
  EXPECT_TRUE(next.d->m_blocks.empty());
}

// Damaged copies of a good record, made in code.
TEST(ResumeRecord, DamagedRecordsMakeAFreshDownload) {
  const int64_t length = 400000;
  std::wstring good = TempPath("g");
  {
    Job job(good, length, true);
    ASSERT_TRUE(job.d->OpenTargetFile());
    ASSERT_TRUE(job.d->AssignBlock(job.c[0], nullptr));
    ASSERT_TRUE(job.Deliver(0, 1000));
  }
  const std::vector<unsigned char> base = ReadAll(good);
  ASSERT_EQ(base.size(), static_cast<size_t>(length) + kFrame + 32);
  auto put64 = [](std::vector<unsigned char>& d, size_t at, int64_t v) {
    for (int i = 0; i < 8; ++i) d[at + i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
  };
  auto put32 = [](std::vector<unsigned char>& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  const size_t rec = static_cast<size_t>(length);
  const size_t lAt = base.size() - 110;
  struct Case {
    const char* name;
    std::vector<unsigned char> data;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto edit) {
    std::vector<unsigned char> d = base;
    edit(d);
    cases.push_back({name, d});
  };
  add("n does not match L", [&](auto& d) { put32(d, rec, 2); });
  add("L not 4+32n", [&](auto& d) { put32(d, lAt, 37); });
  add("L names eleven blocks", [&](auto& d) { put32(d, lAt, 4 + 32 * 11); });
  add("L reaches before the file", [&](auto& d) { put32(d, lAt, 4 + 32 * 10); d.resize(lAt + 110); d.erase(d.begin(), d.begin() + static_cast<ptrdiff_t>(rec)); });
  add("block ends beyond the resource", [&](auto& d) { put64(d, rec + 4 + 16, length + 5000); });
  add("block ends one past the resource", [&](auto& d) { put64(d, rec + 4 + 16, length); });
  add("block starts before the file", [&](auto& d) { put64(d, rec + 4 + 8, -100); });
  add("received beyond the block", [&](auto& d) { put64(d, rec + 4 + 24, length + 1); });
  add("negative received", [&](auto& d) { put64(d, rec + 4 + 24, -1); });
  add("marker damaged", [&](auto& d) { d[d.size() - 3] ^= 1; });
  add("record of another size", [&](auto& d) { d.insert(d.begin(), 10, 0); });
  for (const Case& k : cases) {
    std::wstring path = TempPath("d");
    WriteAll(path, k.data);
    Job job(path, length, true);
    ASSERT_TRUE(job.d->OpenTargetFile()) << k.name;
    EXPECT_EQ(job.d->m_iResumedLength, 0) << k.name;
    EXPECT_EQ(job.d->m_iReceivedContentLength, 0) << k.name;
    ASSERT_EQ(job.d->m_blocks.size(), 1u) << k.name;
    EXPECT_EQ(job.d->m_blocks[0]->iStart, 0) << k.name;
    EXPECT_EQ(job.d->m_blocks[0]->iEnd, length - 1) << k.name;
    uint64_t size = 0;
    job.d->m_hFile.GetSize(&size);
    EXPECT_EQ(size, static_cast<uint64_t>(length)) << k.name;
  }
}

TEST(ResumeRecord, OverlappingMissingRangesAreRefused) {
  struct Case {
    const char* what;
    DownloadBlock a, b;
    bool taken;
  } cases[] = {
      {"overlapping", {0, 0, 0, 999, 0}, {0, 0, 500, 1500, 0}, false},
      // What is still missing of b starts at 1100.
      {"received past the overlap", {0, 0, 0, 999, 0}, {0, 0, 500, 1500, 600}, true},
      {"overlapping by one byte", {0, 0, 0, 1000, 0}, {0, 0, 1000, 1500, 0}, false},
      {"b's rest overlapping a by one byte", {0, 0, 0, 1000, 0}, {0, 0, 900, 1500, 100}, false},
      {"the other way round", {0, 0, 1000, 1500, 0}, {0, 0, 0, 1000, 0}, false},
      {"adjacent", {0, 0, 0, 999, 0}, {0, 0, 1000, 1500, 0}, true},
  };
  for (Case& k : cases) {
    DownloadBlock* list[] = {&k.a, &k.b};
    unsigned char rec[kFrame + 64];
    resume_record::Encode(list, 2, rec);
    DownloadBlock out[kMaxSlots];
    EXPECT_EQ(resume_record::Decode(rec, 2, 2000, out), k.taken) << k.what;
  }
}

TEST(TargetFile, WritesStayInsideTheBlock) {
  Job job(TempPath("b"), 1000000, true);
  ASSERT_TRUE(job.d->OpenTargetFile());
  ASSERT_TRUE(job.d->AssignBlock(job.c[0], nullptr));
  ASSERT_TRUE(job.d->AssignBlock(job.c[1], nullptr));
  // Block 0 has 500000 bytes; the "read" claims 32768 past its last 100.
  job.c[0]->pBlock->iReceived = 499900;
  job.d->m_iReceivedContentLength = 499900;
  memset(job.c[0]->buffer, 0xAB, kReadBufferSize);
  job.c[0]->readBuffers.dwBufferLength = 32768;
  ASSERT_TRUE(job.d->WriteData(job.c[0]));
  EXPECT_EQ(job.c[0]->pBlock->iReceived, 500000);
  EXPECT_EQ(job.d->m_iReceivedContentLength, 500000);
  unsigned char next = 0;
  size_t got = 0;
  ASSERT_TRUE(job.d->m_hFile.ReadAt(500000, &next, 1, &got));
  EXPECT_EQ(next, 0);
}

TEST(TargetFile, SequentialFileIsExactlyTheBody) {
  std::wstring path = TempPath("q");
  WriteAll(path, std::vector<unsigned char>(200000, 'x'));
  {
    Job job(path, -1, false);
    ASSERT_TRUE(job.d->OpenTargetFile());
    ASSERT_TRUE(job.Deliver(0, 1000));
  }
  std::vector<unsigned char> data = ReadAll(path);
  ASSERT_EQ(data.size(), 1000u);
  EXPECT_EQ(data[999], 999 % 251);
}

TEST(TargetFile, SequentialBodyEndingInTheMarkerIsKept) {
  std::wstring path = TempPath("m");
  Job job(path, -1, false);
  ASSERT_TRUE(job.d->OpenTargetFile());
  DownloadBlock b = {0, 0, 0, 99, 0};
  DownloadBlock* list[] = {&b};
  resume_record::Encode(list, 1, job.c[0]->buffer);
  job.c[0]->readBuffers.dwBufferLength = kFrame + 32;
  ASSERT_TRUE(job.d->WriteData(job.c[0]));
  job.d->FinishFile();
  EXPECT_EQ(ReadAll(path).size(), kFrame + 32);
}

TEST(TargetFile, FreeSpaceAndCreateFailures) {
  Job full(TempPath("h"), INT64_C(1) << 60, true);
  EXPECT_FALSE(full.d->OpenTargetFile());
  EXPECT_EQ(full.d->m_nError, 2u);
  EXPECT_FALSE(platform::PathExists(full.path));

  std::wstring dir = TempPath("dir");
  ASSERT_TRUE(platform::MakeDirectory(dir));
  Job blocked(dir, 10, false);  // a directory cannot be opened as the file
  EXPECT_FALSE(blocked.d->OpenTargetFile());
  EXPECT_EQ(blocked.d->m_nError, 3u);
  EXPECT_NE(blocked.d->m_dwLastError, 0u);
  platform::RemoveEmptyDirectory(dir);

  Job relative(L"no_drive_or_directory.bin", 10, false);
  EXPECT_FALSE(relative.d->OpenTargetFile());
  EXPECT_EQ(relative.d->m_nError, 0u);
}

}  // namespace
