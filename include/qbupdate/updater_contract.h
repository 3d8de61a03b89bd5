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

// The update-ready message, posted (never sent) to the application's main
// window once an update has been unpacked.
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
};

// The switch part of the updater's command line, starting with a space:
// " --app-dir=... --app-ppid=N --app-wnd=N [--app-cid=...] --log-level=N".
inline std::wstring BuildUpdaterArguments(const UpdaterOptions& options) {
  std::wstring line;
  AppendSwitch(&line, kSwitchAppDir, options.app_dir);
  AppendSwitch(&line, kSwitchAppPid, DecimalText(options.app_pid));
  AppendSwitch(&line, kSwitchAppWindow, DecimalText(options.main_window));
  if (!options.channel_id.empty()) AppendSwitch(&line, kSwitchChannel, options.channel_id);
  AppendSwitch(&line, kSwitchLogLevel, DecimalText(options.log_level));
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

#ifdef _WIN32

// The relaunch switches of this process's own command line.
inline RelaunchInfo ReadRelaunchSwitchesOfThisProcess() {
  std::vector<std::wstring> args;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv != nullptr) {
    for (int i = 1; i < count; ++i) args.push_back(argv[i]);
    ::LocalFree(argv);
  }
  return ParseRelaunchSwitches(args);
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
