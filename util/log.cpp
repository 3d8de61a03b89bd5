#include "util/log.h"

#include <shlwapi.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "util/guarded_file.h"
#include "util/paths.h"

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
  AppendPath(path, name);
  wchar_t* dot = wcsrchr(path, L'.');
  if (dot != nullptr) {
    FormatChars(dot, kPathChars - static_cast<size_t>(dot - path), L".log");
  }
}

// The text with every LF as CR LF; a CR already before an LF stays single,
// so each line ends in exactly one CR LF.
std::string WithCrLf(const char* text, size_t length) {
  std::string out;
  out.reserve(length + 16);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// The driver's lines a full volume kept out of the file, the last ones only:
// where a run ended is in its last lines.
constexpr size_t kLostLinesKept = 8;
std::deque<std::string> g_lost_lines;
bool g_lost_to_full_volume = false;

bool IsFullVolume(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

// |line| without its CR LF; the engine's lines are not kept.
void KeepLostLine(DWORD level, const char* line) {
  g_lost_to_full_volume = true;
  if (level > kLogLevelUpdate) return;
  if (g_lost_lines.size() == kLostLinesKept) g_lost_lines.pop_front();
  g_lost_lines.push_back(line);
}

// A write that a full volume cut left a line without its end in the file:
// the next line that is written starts on a line of its own.
bool g_line_cut = false;

// The log lies in "User Data", which the user can write to: it is appended
// to only when neither it nor its folders are links (see GuardedFile). A
// refused or missing file loses the line: that is how a log is not asked
// for. A full volume loses it too, but the run's end reports it elsewhere
// (ReportLostLogLines): false.
bool AppendToFile(const std::string& line) {
  GuardedFile file;
  if (file.Open(g_path, kUserDataLevels, FILE_APPEND_DATA, OPEN_ALWAYS) != GuardedOpen::Opened)
    return !IsFullVolume(GetLastError());
  const std::string bytes = g_line_cut ? "\r\n" + line : line;
  DWORD written = 0;
  if (WriteFile(file.handle(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                nullptr) && written == bytes.size()) {
    g_line_cut = false;
    return true;
  }
  const DWORD error = GetLastError();
  if (written != 0) g_line_cut = true;
  return !IsFullVolume(error);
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

  if (!AppendToFile(WithCrLf(line, length))) {
    line[length - 2] = '\0';
    KeepLostLine(level, line);
    line[length - 2] = '\r';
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

void ReportLostLogLines(unsigned exit_code) {
  if (!g_lost_to_full_volume) return;
  char path[kPathChars * 2] = "";
  WideCharToMultiByte(CP_ACP, 0, g_path, -1, path, sizeof(path), nullptr, nullptr);
  const std::string head = "qbupdate ended with exit code " + std::to_string(exit_code) +
                           "; the volume is full, so its log lacks the lines that follow: " + path;
  std::vector<const char*> strings{head.c_str()};
  for (const std::string& line : g_lost_lines) strings.push_back(line.c_str());
  HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
  if (source == nullptr) return;
  ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, kEventLogLost, nullptr,
               static_cast<WORD>(strings.size()), 0, strings.data(), nullptr);
  DeregisterEventSource(source);
}
