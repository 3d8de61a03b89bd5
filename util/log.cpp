#include "util/log.h"

#include <share.h>
#include <shlwapi.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t kLineBytes = 2048;  // message, CR LF and terminator

HWND g_notify_window = nullptr;
DWORD g_threshold = 0;  // nothing is written before InitLog
wchar_t g_path[kPathChars] = L"";

void BuildDefaultPath(wchar_t* path) {
  path[0] = L'\0';
  GetDefaultLogDirectory(path);
  wchar_t name[kPathChars];
  if (!GetModuleLeafName(GetModuleHandleW(L"qbhook.dll"), name)) CopyPath(name, L"qbhook.dll");
  PathAppendW(path, name);
  wchar_t* dot = wcsrchr(path, L'.');
  if (dot != nullptr) {
    FormatChars(dot, kPathChars - static_cast<size_t>(dot - path), L".log");
  }
}

// Writes the text with every LF as CR LF; a CR already before an LF stays
// single, so each line ends in exactly one CR LF.
void WriteWithCrLf(FILE* file, const char* text, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\n') continue;
    size_t end = (i > start && text[i - 1] == '\r') ? i - 1 : i;
    fwrite(text + start, 1, end - start, file);
    fwrite("\r\n", 1, 2, file);
    start = i + 1;
  }
  fwrite(text + start, 1, length - start, file);
}

// A message longer than the line is cut; the cut must not leave the lead byte
// of a double-byte character without its trail byte.
size_t CutToWholeCharacters(char* text, size_t length) {
  const char* end = text + length;
  const char* p = text;
  while (p < end) {
    const char* next = CharNextExA(CP_ACP, p, 0);
    if (next <= p || next > end) break;
    p = next;
  }
  size_t kept = static_cast<size_t>(p - text);
  text[kept] = '\0';
  return kept;
}

}  // namespace

void InitLog(const LogSettings& settings) {
  g_notify_window = settings.notify_window;
  g_threshold = settings.level_threshold;
  if (settings.path[0] != L'\0') {
    CopyPath(g_path, settings.path);
  } else {
    BuildDefaultPath(g_path);
  }
}

void WriteLog(DWORD level, const char* format, ...) {
  if (level > g_threshold) return;
  char line[kLineBytes] = {};
  va_list args;
  va_start(args, format);
  int wanted = vsnprintf(line, kLineBytes - 2, format, args);
  va_end(args);
  size_t length = strlen(line);
  if (wanted > static_cast<int>(length)) length = CutToWholeCharacters(line, length);
  memcpy(line + length, "\r\n", 3);
  length += 2;

  FILE* file = _wfsopen(g_path, L"ab", _SH_DENYNO);
  if (file != nullptr) {
    WriteWithCrLf(file, line, length);
    fclose(file);
  }
  if (g_notify_window != nullptr) {
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy != nullptr) {
      memcpy(copy, line, length + 1);
      if (!PostMessageW(g_notify_window, kLogLineMessage, 0, reinterpret_cast<LPARAM>(copy)))
        free(copy);  // never delivered: nobody else would free it
    }
  }
}
