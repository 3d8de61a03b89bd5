// Bounded range requests ("bytes=a-b") and how their answers are judged by
// their Content-Range, behind the scripted WinINet stand-in.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/download/scripted_inet.h"

namespace {

using scripted_inet::Answer;
using scripted_inet::Body;
using scripted_inet::FakeInet;
using scripted_inet::ScriptedJob;

Answer Whole(const std::string& body) {
  Answer a;
  a.body = body;
  a.contentLength = std::to_wstring(body.size());
  a.ranges = true;
  return a;
}

Answer Ranged(const std::string& body) {
  Answer a = Whole(body);
  a.status = 206;
  a.fromRange = true;
  return a;
}

// Bytes that the requests put on the wire: read, or read by the platform
// when the request was closed early.
size_t WireBytes(const FakeInet& inet) {
  size_t bytes = 0;
  for (const FakeInet::Request& r : inet.Requests()) bytes += r.served + r.drained;
  return bytes;
}

TEST(BoundedRanges, BlocksAskForTheirEndAndNoByteComesTwice) {
  const std::string body = Body(3 * 1024 * 1024 + 5);
  for (bool bounded : {false, true}) {
    ScriptedJob run;
    // The open-ended job's first request has no range: it is answered whole.
    if (!bounded) run.inet.script = {Whole(body)};
    run.inet.answer = Ranged(body);
    run.options.maxConnections = 4;
    run.options.boundedRanges = bounded;
    EXPECT_EQ(run.Go(), DownloadStatus::Complete) << bounded;
    EXPECT_TRUE(run.File() == body) << bounded;
    std::vector<FakeInet::Request> requests = run.inet.Requests();
    ASSERT_GE(requests.size(), 4u);
    for (size_t k = 1; k < requests.size(); ++k) {
      const std::wstring& range = requests[k].range;
      ASSERT_FALSE(range.empty());
      // Open-ended ranges end in the dash; bounded ones name their last byte.
      EXPECT_EQ(range.back() == L'-', !bounded) << range;
    }
    // Blocks are split while their connections read, as connections run
    // out of work: open-ended answers then bring the rest of the file again.
    if (bounded)
      EXPECT_EQ(WireBytes(run.inet), body.size());
    else
      EXPECT_GT(WireBytes(run.inet), body.size() + body.size() / 2);
  }
}

std::wstring N(size_t v) { return std::to_wstring(v); }

TEST(BoundedRanges, TheFirstRequestAsksForTheStartAndItsBlockGoesOnByARequest) {
  const std::string body = Body(3 * 1024 * 1024 + 5);
  ScriptedJob run;
  run.inet.answer = Ranged(body);
  run.options.maxConnections = 4;
  run.options.boundedRanges = true;
  EXPECT_EQ(run.Go(), DownloadStatus::Complete);
  EXPECT_TRUE(run.job->m_bRandomAccess);
  EXPECT_EQ(run.job->m_iContentLength, static_cast<int64_t>(body.size()));
  EXPECT_TRUE(run.File() == body);
  std::vector<FakeInet::Request> requests = run.inet.Requests();
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(requests[0].range, L"0-" + N(kFirstRangeBytes - 1));
  // Read to its end, not dropped: the first block goes on from there.
  EXPECT_EQ(requests[0].served, static_cast<size_t>(kFirstRangeBytes));
  EXPECT_EQ(requests[0].drained, 0u);
  bool rest = false;
  for (const FakeInet::Request& r : requests) rest = rest || r.range.rfind(N(kFirstRangeBytes) + L"-", 0) == 0;
  EXPECT_TRUE(rest);
}

TEST(BoundedRanges, AServerWithoutRangesAnswersTheFirstRequestWhole) {
  const std::string body = Body(1024 * 1024);
  ScriptedJob run;
  Answer whole = Whole(body);
  whole.ranges = false;
  run.inet.answer = whole;
  run.options.maxConnections = 4;
  run.options.boundedRanges = true;
  EXPECT_EQ(run.Go(), DownloadStatus::Complete);
  EXPECT_FALSE(run.job->m_bRandomAccess);
  EXPECT_EQ(run.inet.requests, 1);
  EXPECT_TRUE(run.File() == body);
}

// The job tells a reader that follows it how far the file is final: all of
// it at the end, segmented or not, and a new generation when a fresh job
// starts the same file over.
TEST(BoundedRanges, TheWrittenPrefixReachesTheEndAndStartsOverWithAFreshJob) {
  const std::string body = Body(3 * 1024 * 1024 + 5);
  base::WrittenPrefix prefix;
  std::wstring path;
  for (int job = 0; job < 2; ++job) {
    ScriptedJob run;
    if (job == 0) path = run.path;
    run.options.filePath = path;
    run.inet.answer = Ranged(body);
    run.options.maxConnections = 4;
    run.options.boundedRanges = true;
    run.options.writtenPrefix = &prefix;
    ASSERT_EQ(run.Go(), DownloadStatus::Complete);
    EXPECT_TRUE(run.job->m_bRandomAccess);
    EXPECT_EQ(prefix.Load().frontier, body.size()) << job;
    // The complete file carries no record: the second job is a fresh one.
    EXPECT_EQ(prefix.Load().generation, static_cast<uint32_t>(job));
    if (job == 0) run.path = L"";  // kept for the second job
  }
  platform::RemoveFile(path);
  ScriptedJob whole;
  Answer plain = Whole(body);
  plain.ranges = false;
  whole.inet.answer = plain;
  whole.options.boundedRanges = true;
  whole.options.writtenPrefix = &prefix;
  ASSERT_EQ(whole.Go(), DownloadStatus::Complete);
  EXPECT_EQ(prefix.Load().frontier, body.size());
}

// The first answer names the size and the other connections open at once,
// each on a share of the rest; a rest too small to split stays with the
// first. The bounds leave nothing to fetch twice.
TEST(BoundedRanges, TheFirstAnswerOpensTheOtherConnectionsOnTheRest) {
  struct Case {
    const char* what;
    size_t size;
    DWORD readDelayMs;
    size_t blockRequests;
  } cases[] = {
      {"fast", 12 * 1024 * 1024 + 5, 0, 4},
      {"slow", 12 * 1024 * 1024 + 5, 5, 4},
      {"a rest too small to split", 400 * 1024, 0, 1},
  };
  for (const Case& c : cases) {
    const std::string body = Body(c.size);
    ScriptedJob run;
    run.inet.answer = Ranged(body);
    run.inet.answer.readDelayMs = c.readDelayMs;
    run.options.maxConnections = 4;
    run.options.boundedRanges = true;
    EXPECT_EQ(run.Go(), DownloadStatus::Complete) << c.what;
    EXPECT_TRUE(run.File() == body) << c.what;
    std::vector<std::pair<size_t, size_t>> ranges;
    for (const FakeInet::Request& r : run.inet.Requests())
      ranges.emplace_back(std::stoull(r.range), std::stoull(r.range.substr(r.range.find(L'-') + 1)));
    ASSERT_EQ(ranges.size(), 1 + c.blockRequests) << c.what;
    EXPECT_EQ(ranges[0].first, 0u) << c.what;
    EXPECT_EQ(ranges[0].second, static_cast<size_t>(kFirstRangeBytes - 1)) << c.what;
    // The blocks tile the rest.
    std::sort(ranges.begin() + 1, ranges.end());
    size_t next = kFirstRangeBytes;
    for (size_t k = 1; k < ranges.size(); ++k) {
      EXPECT_EQ(ranges[k].first, next) << c.what;
      next = ranges[k].second + 1;
    }
    EXPECT_EQ(next, body.size()) << c.what;
    EXPECT_EQ(WireBytes(run.inet), body.size()) << c.what;
  }
}

// A job that goes on from a resume record drops its first answer: it asks
// for the short first range and opens all its connections at once.
TEST(BoundedRanges, AJobOnAResumeRecordOpensAllItsConnectionsAtOnce) {
  const std::string body = Body(12 * 1024 * 1024 + 5);
  // Both jobs end before the retry that a broken read, or the resumed first
  // block's connection, waits 10 s for.
  ScriptedJob cut;
  cut.inet.answer = Ranged(body);
  cut.inet.answer.failReadAt = 6 * 1024 * 1024;
  cut.options.boundedRanges = true;
  cut.options.timeLimitMs = 500;
  ASSERT_NE(cut.Go(), DownloadStatus::Complete);
  ScriptedJob resumed;
  resumed.options.filePath = cut.path;  // with the record the cut left; removed by `cut`
  resumed.inet.answer = Ranged(body);
  resumed.options.boundedRanges = true;
  resumed.options.timeLimitMs = 500;
  resumed.options.maxConnections = 4;
  resumed.Go();
  std::vector<FakeInet::Request> requests = resumed.inet.Requests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[0].range, L"0-" + N(kFirstRangeBytes - 1));
}

TEST(BoundedRanges, AFirstAnswerWithAnotherRangeIsNotTaken) {
  const std::string body = Body(1024 * 1024);
  ScriptedJob run;
  Answer shifted = Ranged(body);
  shifted.contentRangeOf = [](size_t f, size_t l, size_t t) {
    return L"bytes " + N(f + 1) + L"-" + N(l + 1) + L"/" + N(t);
  };
  run.inet.answer = shifted;
  run.options.boundedRanges = true;
  run.options.timeLimitMs = 1000;  // the retry would come after 10 s
  EXPECT_EQ(run.Go(), DownloadStatus::UserCancel);
  std::vector<FakeInet::Request> requests = run.inet.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].served, 0u);
  EXPECT_EQ(run.job->m_iContentLength, -1);
}

TEST(BoundedRanges, AnAnswerIsTakenOnlyForTheRangeItWasAskedFor) {
  // Large enough that the first connection is still in its block (a
  // quarter of the body) when the others' answers are judged: it has three
  // turns before that, and takes less than a turn's bytes and one more
  // piece in each.
  const std::string body = Body(4 * 3 * (kInlineBytesPerTurn + kReadBufferSize));
  typedef std::wstring (*RangeOf)(size_t first, size_t last, size_t size);
  struct Case {
    const char* what;
    RangeOf range;  // none: no Content-Range
    // Taken only where the answer runs to the end of the file, as an
    // answer without its range is judged by its length.
    bool byLength;
  } cases[] = {
      {"its range", [](size_t f, size_t l, size_t t) { return L"bytes " + N(f) + L"-" + N(l) + L"/" + N(t); },
       false},
      {"another start",
       [](size_t f, size_t l, size_t t) { return L"bytes " + N(f + 1) + L"-" + N(l) + L"/" + N(t); }, false},
      {"another end",
       [](size_t f, size_t l, size_t t) { return L"bytes " + N(f) + L"-" + N(l - 1) + L"/" + N(t); }, false},
      {"another total",
       [](size_t f, size_t l, size_t t) { return L"bytes " + N(f) + L"-" + N(l) + L"/" + N(t + 1); }, false},
      {"an unknown total", [](size_t f, size_t l, size_t) { return L"bytes " + N(f) + L"-" + N(l) + L"/*"; },
       true},
      {"no Content-Range", nullptr, true},
  };
  for (const Case& c : cases) {
    ScriptedJob run;
    // Block answers carry other bytes than the file's, so taking one shows.
    Answer other = Ranged(std::string(body.size(), 'x'));
    other.contentRangeOf = c.range;
    other.noContentRange = !c.range;
    // The first three block requests come before the first connection,
    // done with its first answer, asks for the rest of its block.
    run.inet.script = {Ranged(body), other, other, other};
    run.inet.answer = Ranged(body);
    run.options.maxConnections = 4;
    run.options.boundedRanges = true;
    EXPECT_EQ(run.Go(), DownloadStatus::Complete) << c.what;
    const bool right = c.range && c.range(1, 2, 3) == L"bytes 1-2/3";
    std::vector<FakeInet::Request> requests = run.inet.Requests();
    ASSERT_GE(requests.size(), 4u) << c.what;
    bool anyTaken = false;
    for (size_t k = 1; k < 4; ++k) {
      const std::wstring& range = requests[k].range;
      const bool toTheEnd = range.substr(range.find(L'-') + 1) == N(body.size() - 1);
      const bool taken = requests[k].served != 0;
      EXPECT_EQ(taken, right || (c.byLength && toTheEnd)) << c.what << " " << range.c_str();
      anyTaken = anyTaken || taken;
    }
    EXPECT_EQ(run.File() == body, !anyTaken) << c.what;
  }
}

// An answer that names its range truthfully, with the length to match,
// but starts elsewhere than asked is no part of the block: taken, its bytes
// would land at the block's start.
TEST(BoundedRanges, AnAnswerThatStartsElsewhereIsNotTaken) {
  const std::string body = Body(4 * 1024 * 1024 + 5);
  struct Case {
    const char* what;
    size_t request;  // which request is answered from elsewhere
    long long shift;
  } cases[] = {
      {"the first request, from later", 0, 1000},
      {"a block's request, from earlier", 1, -1000},
      {"a block's request, from later", 1, 1000},
  };
  for (const Case& c : cases) {
    ScriptedJob run;
    Answer elsewhere = Ranged(body);
    elsewhere.startShift = c.shift;
    run.inet.script = {Ranged(body), Ranged(body)};
    run.inet.script[c.request] = elsewhere;
    run.inet.answer = Ranged(body);
    run.options.maxConnections = 2;
    run.options.boundedRanges = true;
    run.options.timeLimitMs = 3000;  // a refused first answer is retried after 10 s
    const DownloadStatus status = run.Go();
    std::vector<FakeInet::Request> requests = run.inet.Requests();
    ASSERT_GT(requests.size(), c.request) << c.what;
    EXPECT_EQ(requests[c.request].served, 0u) << c.what;
    EXPECT_FALSE(status == DownloadStatus::Complete && run.File() != body) << c.what;
    if (c.request > 0) {
      EXPECT_EQ(status, DownloadStatus::Complete) << c.what;
      EXPECT_TRUE(run.File() == body) << c.what;
    }
  }
}

}  // namespace
