/*
 * Reads FTP reply texts and builds the commands that answer them, with no network call or kept
 * state. A reply may hold several lines, so most matching goes through one line walker that takes
 * a test for a single line. During an open, the reply is first turned into a decision, and a
 * decision to send the restart then needs the command text built from the block's offset.
 */
#include "download/ftp_reply.h"

#include <wchar.h>

namespace ftp {

namespace {

wchar_t Upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// The terminator counts as a line end, so scans for one cannot leave the text.
bool IsLineEnd(wchar_t c) { return c == L'\0' || c == L'\r' || c == L'\n'; }

// Calls f with the start of every line of text until it returns true.
template <class F>
bool AnyLine(const wchar_t* text, F f) {
  // A null text has no lines and gives false. Runs of CR and LF are skipped as one break, so f
  // sees no blank lines between others.
  if (!text) return false;
  const wchar_t* line = text;
  for (;;) {
    if (f(line)) return true;
    while (!IsLineEnd(*line)) ++line;
    if (*line == L'\0') return false;
    while (*line == L'\r' || *line == L'\n') ++line;
    if (*line == L'\0') return false;
  }
}

}  // namespace

bool HasReplyCode(const wchar_t* text, const wchar_t* code) {
  return AnyLine(text, [code](const wchar_t* line) {
    // Stops at the first difference, so a line shorter than three characters is not read past its
    // end.
    for (int k = 0; k < 3; ++k)
      if (line[k] != code[k]) return false;
    wchar_t after = line[3];
    return after == L' ' || after == L'-' || IsLineEnd(after);
  });
}

bool AcceptsDataPort(const wchar_t* text) {
  static const wchar_t kPrefix[] = L"200 PORT";
  return AnyLine(text, [](const wchar_t* line) {
    for (size_t k = 0; kPrefix[k]; ++k)
      if (Upper(line[k]) != kPrefix[k]) return false;
    return true;
  });
}

bool RefusedDataConnection(const wchar_t* text) { return text && wcsstr(text, L"425") != nullptr; }

RestAction DecideRest(bool opening, const wchar_t* text) {
  if (!text || !*text) return RestAction::None;
  // Tested before the port reply, so a text holding both counts as an accepted restart.
  if (opening && HasReplyCode(text, L"350")) return RestAction::RangesSupported;
  if (AcceptsDataPort(text)) return RestAction::SendRest;
  return RestAction::None;
}

std::wstring RestCommand(bool hasBlock, int64_t blockStart) {
  if (!hasBlock) return L"REST 0";
  wchar_t text[40];
  swprintf(text, sizeof(text) / sizeof(text[0]), L"REST %lld", static_cast<long long>(blockStart));
  return text;
}

bool ParseSizeReply(const wchar_t* text, int64_t* size) {
  int64_t found = -1;
  AnyLine(text, [&found](const wchar_t* line) {
    if (line[0] != L'2' || line[1] != L'1' || line[2] != L'3' || line[3] != L' ') return false;
    const wchar_t* p = line + 4;
    if (*p < L'0' || *p > L'9') return false;
    int64_t value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
      int digit = *p - L'0';
      // Checked before multiplying, so the largest int64_t itself still passes and anything above
      // it is refused.
      if (value > (INT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
    found = value;
    return true;
  });
  // -1 means no line matched; a reported size of 0 is valid.
  if (found < 0) return false;
  *size = found;
  return true;
}

bool IsSafePath(const wchar_t* path) {
  if (!path) return false;
  for (; *path; ++path)
    if (*path == L'\r' || *path == L'\n') return false;
  return true;
}

std::wstring SizeCommand(const wchar_t* path) { return std::wstring(L"SIZE ") + path; }

}  // namespace ftp
