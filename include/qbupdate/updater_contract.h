// The contract between quorbin.exe and its updater, qbupdate.exe.
//
// Header-only, plain C++11, no dependency beyond the standard library (and
// <windows.h> for the Windows-only helpers at the end). Both sides include it:
// the application to start the updater and to recognise its message, the
// updater to post that message, so the agreed values exist exactly once.
//
// What the application does:
//   1. Start qbupdate.exe with StartUpdater() (or build the command line with
//      BuildUpdaterCommandLine() and start it yourself).
//   2. In the main window's procedure, on IsUpdateReadyMessage(msg, wp, lp):
//      save work and end the process within three minutes. The updater then
//      ends every other copy, and starts quorbin.exe again.
//   3. At start-up, ParseRelaunchSwitches() tells whether this start is the
//      relaunch after an update, the updater's pid and the previous version.
//
// Optional, each on its own (an application that uses none sees the updater
// behave as it always did):
//   - UpdaterOptions::app_exit_wait_seconds: the forced-end wait of a run.
//   - Return kUpdateReplyLater for the update-ready message: "not now".
//   - Handle the registered kDownloadProgressMessageName: the download's
//     progress.
//   - UpdaterOptions::reports_health and ReportHealthy(): the way back to
//     the previous release when a new one does not start properly.
//   - ReadUpdateResult(): what the last run did (update_result.h).
//
// Updater exit codes: kUpdaterExitUpdated (1) when it unpacked an update,
// kUpdaterExitNothingDone (0) in every other case. The uninstaller's
// clean-up (kSwitchUninstallCleanup) ends with 0 when nothing is left and
// kUpdaterExitCleanupIncomplete (2) otherwise.
#ifndef QBUPDATE_UPDATER_CONTRACT_H_
#define QBUPDATE_UPDATER_CONTRACT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>  // CommandLineToArgvW (not in a lean windows.h)
#endif

#include "update_result.h"  // the record of the last run

namespace qbupdate {

// Four ASCII letters as one 32-bit value. The first letter is the most
// significant byte, the same value a C multi-character constant 'QBUP' has
// with MSVC and GCC, so a debugger showing 0x51425550 reads "QBUP" left to
// right. ASCII keeps bit 31 clear, so the value survives the sign extension
// of LPARAM when a 32-bit updater posts to a 64-bit application.
constexpr std::uint32_t FourLetterValue(char a, char b, char c, char d) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

// The update-ready message, sent to the application's main window once a
// verified release is staged and before any installed file is replaced. It
// is sent with SendMessageTimeout (kUpdateReadyReplyMs, aborted when the
// application hangs), so that its return value can carry the reply: see
// kUpdateReplyLater. An application that handles it as a posted message and
// returns 0 answers nothing, and gets the end and relaunch described above.
constexpr unsigned kUpdateReadyMessage = 0x1405;
constexpr std::uint32_t kUpdateReadyWParam = FourLetterValue('Q', 'B', 'U', 'P');
constexpr std::uint32_t kUpdateReadyLParam = FourLetterValue('R', 'D', 'Y', '!');
static_assert(kUpdateReadyWParam == 0x51425550u, "wParam is 'QBUP'");
static_assert(kUpdateReadyLParam == 0x52445921u, "lParam is 'RDY!'");

// The message with both agreed values; anything else with id 0x1405 is not
// from the updater. The parameters take WPARAM and LPARAM as they come.
constexpr bool IsUpdateReadyMessage(unsigned message, std::uint64_t wparam,
                                    std::int64_t lparam) {
  return message == kUpdateReadyMessage && wparam == kUpdateReadyWParam &&
         lparam == static_cast<std::int64_t>(kUpdateReadyLParam);
}

// "Not now": the window procedure's return value for the update-ready
// message (for a dialog procedure: SetWindowLongPtr(DWLP_MSGRESULT) and
// return TRUE). The updater then ends nothing: the verified release stays
// staged in the updater's own folder and is installed once the application
// has ended by itself (the updater waits up to kDeferredWaitSeconds for
// that), or else at the updater's next start, before anything else and
// without downloading it again. No relaunch follows an end the user chose.
// Any other value, no reply within kUpdateReadyReplyMs, or a hung window is
// no answer. The run's record says UpdateOutcome::kDeferred meanwhile.
constexpr std::uint32_t kUpdateReplyLater = FourLetterValue('L', 'A', 'T', 'R');
static_assert(kUpdateReplyLater == 0x4C415452u, "the reply is 'LATR'");
constexpr unsigned kUpdateReadyReplyMs = 5000;
constexpr std::uint32_t kDeferredWaitSeconds = 24 * 60 * 60;

// The reply value as the updater reads it from SendMessageTimeout.
constexpr bool IsLaterReply(std::uint64_t result) { return result == kUpdateReplyLater; }

// Progress of the package download: a registered message (the name below,
// through RegisterWindowMessageW) posted to the main window while the
// package downloads, at most one per whole percent gained and at most one
// a second, with a last one at 100 when the download is complete. wParam:
// the percentage 0 to 100, or kProgressPercentUnknown while the server has
// not told the size; lParam: the bytes so far, at most kProgressBytesCap
// (positive in a 64-bit application too). The bytes only grow within one
// run; a download resumed from an earlier run starts at what it kept.
constexpr const wchar_t* kDownloadProgressMessageName = L"qbupdate-download-progress";
constexpr std::uint32_t kProgressPercentUnknown = 0xFFFF;
constexpr std::uint32_t kProgressBytesCap = 0x7FFFFFFF;

// The message's parameters for |received| bytes of |size| (size 0 or less:
// not known).
struct ProgressParameters {
  std::uint32_t percent;
  std::uint32_t bytes;
};
inline ProgressParameters DownloadProgressParameters(std::int64_t received, std::int64_t size) {
  ProgressParameters p;
  if (received < 0) received = 0;
  if (size > 0 && received > size) received = size;
  p.percent = size > 0 ? static_cast<std::uint32_t>(received * 100 / size) : kProgressPercentUnknown;
  p.bytes = received > static_cast<std::int64_t>(kProgressBytesCap)
                ? kProgressBytesCap
                : static_cast<std::uint32_t>(received);
  return p;
}

constexpr int kUpdaterExitNothingDone = 0;
constexpr int kUpdaterExitUpdated = 1;
// Only with kSwitchUninstallCleanup: something is left (another updater runs
// for the folder, or a file in use goes at the next restart of Windows).
constexpr int kUpdaterExitCleanupIncomplete = 2;

// Switches the application gives the updater.
constexpr const wchar_t* kSwitchAppDir = L"app-dir";      // install directory (holds quorbin.exe)
constexpr const wchar_t* kSwitchAppPid = L"app-ppid";     // the application's process id
constexpr const wchar_t* kSwitchLogLevel = L"log-level";  // log threshold; 33554432 logs the run
constexpr const wchar_t* kSwitchAppWindow = L"app-wnd";   // main window handle, as a number
constexpr const wchar_t* kSwitchChannel = L"app-cid";     // channel id; "home" when absent
// For the uninstaller, with kSwitchAppDir: removes APPDIR\.update and the
// updater's registry record of the folder instead of running an update.
constexpr const wchar_t* kSwitchUninstallCleanup = L"uninstall-cleanup";
// Optional, each left out by default (the updater then behaves as without
// it). The forced-end wait of this run in seconds, instead of the updater's
// build setting (three minutes); a value outside kAppExitWaitMinSeconds to
// kAppExitWaitMaxSeconds is taken as the nearer bound.
constexpr const wchar_t* kSwitchAppExitWait = L"app-exit-wait";
constexpr std::uint32_t kAppExitWaitMinSeconds = 1;
constexpr std::uint32_t kAppExitWaitMaxSeconds = 3600;
constexpr std::uint32_t BoundAppExitWaitSeconds(std::uint32_t seconds) {
  return seconds < kAppExitWaitMinSeconds   ? kAppExitWaitMinSeconds
         : seconds > kAppExitWaitMaxSeconds ? kAppExitWaitMaxSeconds
                                            : seconds;
}
// Bare: this application calls ReportHealthy() once a start has gone well,
// so an update keeps the replaced release until the new one has (see
// ReportHealthy below).
constexpr const wchar_t* kSwitchAppReportsHealth = L"app-reports-health";
// Support's tool, with kSwitchAppDir alone: puts back the release that the
// last update replaced, while its files are kept (see ReportHealthy).
constexpr const wchar_t* kSwitchRollback = L"rollback";
// Switches the updater gives the relaunched application.
constexpr const wchar_t* kSwitchUpdated = L"app-updated";     // bare: this start follows an update
constexpr const wchar_t* kSwitchUpdaterPid = L"app-upid";     // the updater's process id
constexpr const wchar_t* kSwitchPreviousVersion = L"app-uver";  // version before the update

// The level at which the updater writes its own log lines; any threshold at
// or above it writes them to "User Data\Log\update.log" in the install dir.
constexpr std::uint32_t kLogLevelUpdater = 0x2000000;
// A threshold at or above this one adds the download engine's lines.
constexpr std::uint32_t kLogLevelDownload = 0x4000000;

// The application's main executable in its install directory. A package may
// deliver kNewMainExecutable, which the updater puts in its place when it had
// to end the application by force; kOldMainExecutable is the previous one
// while the two are swapped.
constexpr const wchar_t* kMainExecutable = L"quorbin.exe";
constexpr const wchar_t* kNewMainExecutable = L"quorbin_new.exe";
constexpr const wchar_t* kOldMainExecutable = L"quorbin_old.exe";

// Quotes one value so that CommandLineToArgvW gives it back unchanged: a value
// with a space, tab, line break, backslash or double quote goes between
// double quotes; a run of backslashes before a double quote or before the
// closing quote is doubled and a double quote becomes backslash-quote. Tab
// and line breaks are quoted too (the splitter ends a token at a tab), so a
// value can never turn into two switches. The empty value stays empty.
inline std::wstring QuoteCommandLineValue(const std::wstring& value) {
  if (value.find_first_of(L" \t\n\v\r\"\\") == std::wstring::npos) return value;
  std::wstring out(1, L'"');
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] == L'\\') {
      std::size_t run = 0;
      while (i < value.size() && value[i] == L'\\') {
        ++run;
        ++i;
      }
      if (i == value.size() || value[i] == L'"') run *= 2;
      out.append(run, L'\\');
    } else if (value[i] == L'"') {
      out += L"\\\"";
      ++i;
    } else {
      out += value[i++];
    }
  }
  out += L'"';
  return out;
}

// " --name" for an empty value, else " --name=value" with the value quoted.
inline void AppendSwitch(std::wstring* line, const wchar_t* name, const std::wstring& value) {
  *line += L" --";
  *line += name;
  if (!value.empty()) {
    *line += L'=';
    *line += QuoteCommandLineValue(value);
  }
}

inline std::wstring DecimalText(std::uint64_t number) {
  wchar_t digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + number % 10);
    number /= 10;
  } while (number != 0);
  std::wstring out;
  while (n > 0) out += digits[--n];
  return out;
}

struct UpdaterOptions {
  std::wstring app_dir;          // required
  std::uint32_t app_pid = 0;     // 0: the updater unpacks but does not hand over
  std::uint32_t main_window = 0; // the HWND's 32-bit value (handles fit 32 bits on 64-bit Windows too)
  std::wstring channel_id;       // empty: the switch is left out and the updater uses "home"
  std::uint32_t log_level = 1;   // the updater's default, which writes nothing
  std::uint32_t app_exit_wait_seconds = 0;  // 0: the switch is left out (the build's wait)
  bool reports_health = false;   // the application calls ReportHealthy()
};

// The switch part of the updater's command line, starting with a space:
// " --app-dir=... --app-ppid=N --app-wnd=N [--app-cid=...] --log-level=N
// [--app-exit-wait=N] [--app-reports-health]".
inline std::wstring BuildUpdaterArguments(const UpdaterOptions& options) {
  std::wstring line;
  AppendSwitch(&line, kSwitchAppDir, options.app_dir);
  AppendSwitch(&line, kSwitchAppPid, DecimalText(options.app_pid));
  AppendSwitch(&line, kSwitchAppWindow, DecimalText(options.main_window));
  if (!options.channel_id.empty()) AppendSwitch(&line, kSwitchChannel, options.channel_id);
  AppendSwitch(&line, kSwitchLogLevel, DecimalText(options.log_level));
  if (options.app_exit_wait_seconds != 0)
    AppendSwitch(&line, kSwitchAppExitWait, DecimalText(options.app_exit_wait_seconds));
  if (options.reports_health) AppendSwitch(&line, kSwitchAppReportsHealth, std::wstring());
  return line;
}

// The whole command line. The program path is the first token, which the
// splitter reads up to the next double quote without escapes, so it is put
// in plain quotes (a Windows path holds no double quote).
inline std::wstring BuildUpdaterCommandLine(const std::wstring& updater_path,
                                            const UpdaterOptions& options) {
  return L"\"" + updater_path + L"\"" + BuildUpdaterArguments(options);
}

// What the updater tells a relaunched application.
struct RelaunchInfo {
  bool updated = false;            // --app-updated was given
  bool has_updater_pid = false;    // --app-upid held a decimal number
  std::uint32_t updater_pid = 0;
  std::wstring previous_version;   // --app-uver, e.g. "1.2.3.4"; empty when absent
};

// Reads the relaunch switches from the application's arguments (without the
// program path). Follows the updater's own switch rules: prefix "--", "-" or
// "/", the name in any letter case, the value after the first "=", the last
// occurrence wins, and nothing after a lone "--" is a switch.
inline RelaunchInfo ParseRelaunchSwitches(const std::vector<std::wstring>& args) {
  RelaunchInfo info;
  for (const std::wstring& raw : args) {
    const std::wstring::size_type first = raw.find_first_not_of(L" \t\r\n\v\f");
    if (first == std::wstring::npos) continue;
    const std::wstring token = raw.substr(first, raw.find_last_not_of(L" \t\r\n\v\f") - first + 1);
    if (token == L"--") break;
    std::size_t prefix = 0;
    if (token.compare(0, 2, L"--") == 0) {
      prefix = 2;
    } else if (token[0] == L'-' || token[0] == L'/') {
      prefix = 1;
    } else {
      continue;
    }
    const std::wstring::size_type eq = token.find(L'=', prefix);
    std::wstring name = token.substr(prefix, eq == std::wstring::npos ? std::wstring::npos : eq - prefix);
    for (wchar_t& c : name) {
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    const std::wstring value = eq == std::wstring::npos ? std::wstring() : token.substr(eq + 1);
    if (name == kSwitchUpdated) {
      info.updated = true;
    } else if (name == kSwitchUpdaterPid) {
      std::uint64_t number = 0;
      bool ok = !value.empty() && value.size() <= 10;
      for (wchar_t c : value) {
        if (c < L'0' || c > L'9') {
          ok = false;
          break;
        }
        number = number * 10 + static_cast<std::uint64_t>(c - L'0');
      }
      ok = ok && number <= 0xFFFFFFFFu;
      info.has_updater_pid = ok;
      info.updater_pid = ok ? static_cast<std::uint32_t>(number) : 0;
    } else if (name == kSwitchPreviousVersion) {
      info.previous_version = value;
    }
  }
  return info;
}

// "The new release works": the way back. An application that starts the
// updater with kSwitchAppReportsHealth calls ReportHealthy() once a start
// has gone well (its window up, its files read). An update then keeps the
// files it replaced in the updater's own folder. At each start the updater
// reads the report: once it names the installed version, the kept files go.
// The relaunch after the update is the new release's first start; a release
// that has started kHealthStarts times without a report is taken back at
// the updater's next start: the previous release's files are put back, all
// of them or none, the record says UpdateOutcome::kRolledBack, and the
// application is ended and started again as after an update. Without the
// switch the kept files go right after the hand-over, as they always did.
constexpr std::uint32_t kHealthStarts = 3;
// The report, written by the application: "[health]", then "version=" and
// the version of the running executable (from its own version resource, so
// an old copy still running during an update never vouches for the new one).
constexpr const wchar_t* kHealthReportPath = L"User Data\\config\\update-health.ini";
constexpr std::size_t kLargestHealthReport = 256;

inline std::string FormatHealthReport(const std::string& version) {
  return "[health]\r\nversion=" + version + "\r\n";
}

// The version a report names; false for anything that is not a whole one.
inline bool ParseHealthReport(const std::string& text, std::string* version) {
  const std::string head = "[health]\r\nversion=";
  if (text.size() > kLargestHealthReport || text.compare(0, head.size(), head) != 0 ||
      text.size() < head.size() + 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)
    return false;
  const std::string value = text.substr(head.size(), text.size() - head.size() - 2);
  if (value.empty() || !result_detail::IsVersionText(value)) return false;
  *version = value;
  return true;
}

// "A.B.C.D" of the fixed part of a version resource's bytes (a
// VS_VERSIONINFO block, found by its signature), or empty.
inline std::string FixedFileVersionText(const unsigned char* data, std::size_t size) {
  for (std::size_t at = 0; at + 16 <= size; at += 4) {
    auto word = [&](std::size_t i) {
      return static_cast<std::uint32_t>(data[i]) | (static_cast<std::uint32_t>(data[i + 1]) << 8) |
             (static_cast<std::uint32_t>(data[i + 2]) << 16) |
             (static_cast<std::uint32_t>(data[i + 3]) << 24);
    };
    if (word(at) != 0xFEEF04BDu) continue;
    const std::uint32_t ms = word(at + 8), ls = word(at + 12);
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
           std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
  }
  return std::string();
}

#ifdef _WIN32

// Writes the health report for |app_dir| with the version of this running
// executable (making "User Data\config" when "User Data" is there). False
// when it has no version resource or the file cannot be written (the
// release then counts as not proven).
inline bool ReportHealthy(const std::wstring& app_dir) {
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
  HGLOBAL loaded = found != nullptr ? ::LoadResource(nullptr, found) : nullptr;
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return false;
  const std::string version = FixedFileVersionText(static_cast<const unsigned char*>(bytes),
                                                   ::SizeofResource(nullptr, found));
  if (version.empty()) return false;
  std::wstring path = app_dir;
  if (!path.empty() && path[path.size() - 1] != L'\\') path += L'\\';
  // The folder the updater makes at its first run, perhaps not yet there.
  ::CreateDirectoryW((path + L"User Data\\config").c_str(), nullptr);
  path += kHealthReportPath;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const std::string text = FormatHealthReport(version);
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  return ok && written == text.size();
}

// This process's own arguments, the program's name left out, split as the
// system splits them.
inline std::vector<std::wstring> ArgumentsOfThisProcess() {
  std::vector<std::wstring> args;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv != nullptr) {
    for (int i = 1; i < count; ++i) args.push_back(argv[i]);
    ::LocalFree(argv);
  }
  return args;
}

// The relaunch switches of this process's own command line.
inline RelaunchInfo ReadRelaunchSwitchesOfThisProcess() {
  return ParseRelaunchSwitches(ArgumentsOfThisProcess());
}

// Starts the updater and does not wait for it. On success, *process (when
// given) receives the updater's process handle, which the caller closes.
// On failure returns false with GetLastError() set. qbupdate.exe runs with
// the application's own rights and asks for elevation itself, only to
// install an update into a folder the user cannot change: nothing here
// prompts, and no start of the application costs a consent prompt.
inline bool StartUpdater(const std::wstring& updater_path, const UpdaterOptions& options,
                         HANDLE* process = nullptr) {
  if (process != nullptr) *process = nullptr;
  if (updater_path.empty() || options.app_dir.empty()) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::wstring line = BuildUpdaterCommandLine(updater_path, options);
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup;
  ::ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info;
  ::ZeroMemory(&info, sizeof(info));
  // The program is named explicitly, so no search path is consulted.
  if (!::CreateProcessW(updater_path.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info))
    return false;
  ::CloseHandle(info.hThread);
  if (process != nullptr) {
    *process = info.hProcess;
  } else {
    ::CloseHandle(info.hProcess);
  }
  return true;
}

// The usual call: this process, its main window, a channel and a log level.
inline bool StartUpdater(const std::wstring& updater_path, const std::wstring& app_dir,
                         HWND main_window, const std::wstring& channel_id,
                         std::uint32_t log_level = 1, HANDLE* process = nullptr) {
  UpdaterOptions options;
  options.app_dir = app_dir;
  options.app_pid = ::GetCurrentProcessId();
  options.main_window =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(main_window));
  options.channel_id = channel_id;
  options.log_level = log_level;
  return StartUpdater(updater_path, options, process);
}

// A relaunched application may wait for the updater, which ends shortly after
// starting it, before it touches the install directory. True when it ended.
inline bool WaitForUpdaterToEnd(std::uint32_t updater_pid, DWORD timeout_ms) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, updater_pid);
  // An id that names no process is refused as an invalid parameter: gone.
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  const DWORD wait = ::WaitForSingleObject(process, timeout_ms);
  ::CloseHandle(process);
  return wait == WAIT_OBJECT_0;
}

#endif  // _WIN32

}  // namespace qbupdate

#endif  // QBUPDATE_UPDATER_CONTRACT_H_
