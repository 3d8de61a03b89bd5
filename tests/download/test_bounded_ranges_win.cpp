// Bounded range requests ("bytes=a-b") and how their answers are judged by
// their Content-Range, behind the scripted WinINet stand-in.
#include <string>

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

// Bytes that the block requests (all but the first) put on the wire: read,
// or read by the platform when the request was closed early.
size_t RangeBytes(const FakeInet& inet) {
  size_t bytes = 0;
  std::vector<FakeInet::Request> requests = inet.Requests();
  for (size_t k = 1; k < requests.size(); ++k) bytes += requests[k].served + requests[k].drained;
  return bytes;
}

TEST(BoundedRanges, BlocksAskForTheirEndAndNoByteComesTwice) {
  const std::string body = Body(3 * 1024 * 1024 + 5);
  for (bool bounded : {false, true}) {
    ScriptedJob run;
    run.inet.script = {Whole(body)};
    run.inet.answer = Ranged(body);
    run.options.maxConnections = 4;
    run.options.boundedRanges = bounded;
    EXPECT_EQ(run.Go(), Complete) << bounded;
    EXPECT_TRUE(run.File() == body) << bounded;
    std::vector<FakeInet::Request> requests = run.inet.Requests();
    ASSERT_GE(requests.size(), 4u);
    for (size_t k = 1; k < requests.size(); ++k) {
      const std::wstring& range = requests[k].range;
      ASSERT_FALSE(range.empty());
      // Open-ended ranges end in the dash; bounded ones name their last byte.
      EXPECT_EQ(range.back() == L'-', !bounded) << range;
    }
    if (bounded)
      EXPECT_LE(RangeBytes(run.inet), body.size());
    else
      EXPECT_GT(RangeBytes(run.inet), body.size());
  }
}

std::wstring N(size_t v) { return std::to_wstring(v); }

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
    run.inet.script = {Whole(body)};
    run.inet.answer = other;
    run.options.maxConnections = 4;
    run.options.boundedRanges = true;
    EXPECT_EQ(run.Go(), Complete) << c.what;
    const bool right = c.range && c.range(1, 2, 3) == L"bytes 1-2/3";
    std::vector<FakeInet::Request> requests = run.inet.Requests();
    ASSERT_GE(requests.size(), 4u) << c.what;
    bool anyTaken = false;
    // The first three block requests, sent before any block could be done.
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

}  // namespace
