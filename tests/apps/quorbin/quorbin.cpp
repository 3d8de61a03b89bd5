// quorbin.exe, the test application: a hidden main window with a message
// loop that starts the updater the way the real application does, reacts to
// the update-ready message, and appends what it saw to a record file, one
// UTF-8 line per event ("event key=value ...", a "cmdline=" field always last).
//
// Switches (all optional):
//   --record=PATH        record file; else %QUORBIN_RECORD%, else
//                        quorbin-record.txt beside the exe (a relaunched copy
//                        gets no switches of ours, so it needs a default)
//   --updater=PATH       updater to start; default qbupdate.exe beside the exe
//   --app-dir=PATH       install directory passed on; default the exe's folder
//   --cid=X              channel id passed on (left out when not given or empty)
//   --log-level=N        log level passed on (default 1)
//   --ppid=N --wnd=N     pass these instead of the own pid / window handle
//   --no-updater         do not start the updater, just sit with the window
//   --second-copy        the same, recorded as role=second-copy
//   --as-shell           the same, and make the window the desktop's shell
//                        window (SetShellWindow; recorded "shell set=0|1"),
//                        as a test's stand-in for the desktop shell
//   --on-ready=exit|ignore|later|close   on the update-ready message
//                        (default exit; later: reply "later" and end by
//                        itself after --exit-delay-ms when that is given;
//                        close: destroy the window at once, then "save" for
//                        --exit-delay-ms, record "saved" and end)
//   --exit-delay-ms=N    wait this long after the message before ending
//   --exit-wait=N        ask the updater for a forced-end wait of N seconds
//   --reports-health     tell the updater that this application reports
//                        healthy; it does so at each start (relaunches too)
//                        unless QUORBIN_UNHEALTHY is set
// The download's progress messages are recorded ("progress percent=P
// bytes=B").
//   --exit-with-updater  end when the updater process ends
//   --max-lifetime-ms=N  end (exit code 3) after this long at the latest
//   --print-version[=PATH]   record the file version of PATH (default: own
//                        exe) as GetFileVersionInfo reports it, and end
//   --post=HWND[,WPARAM,LPARAM]  post message 0x1405 to that window (numbers
//                        decimal or 0x hex; default the agreed values), and end
// A copy named argv_echo.exe records each argument it was given ("argv i=N
// value=...") and ends: it stands in for the updater when a test checks how
// the switches arrive.
// Started with --app-updated (the updater's relaunch) it records its command
// line, waits for the updater (--app-upid) to end, records its exit code
// ("upid-exit code=N") and ends.
#include "qbupdate/updater_contract.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr UINT_PTR kExitTimer = 1;
constexpr UINT_PTR kLifetimeTimer = 2;

struct Options {
  std::wstring record;
  std::wstring updater;
  std::wstring app_dir;
  std::wstring cid;
  std::uint32_t log_level = 1;
  bool has_ppid = false;
  std::uint32_t ppid = 0;
  bool has_wnd = false;
  std::uint32_t wnd = 0;
  bool no_updater = false;
  bool second_copy = false;
  bool as_shell = false;
  bool ignore_ready = false;
  bool later = false;
  bool close = false;
  std::uint32_t exit_wait = 0;
  bool reports_health = false;
  DWORD exit_delay_ms = 0;
  bool exit_with_updater = false;
  DWORD max_lifetime_ms = 0;
  bool print_version = false;
  std::wstring print_version_path;
  bool post = false;
  std::wstring post_args;
};

Options g_options;
UINT g_progress_message = 0;
bool g_saving = false;  // the window is gone; saving before the end
std::wstring g_record_path;
int g_exit_code = 0;

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                          nullptr, nullptr);
  }
  return out;
}

// One line per call, written with a single append so that several copies
// sharing the file do not interleave inside a line.
void Record(const std::wstring& line) {
  HANDLE file = ::CreateFileW(g_record_path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string bytes = ToUtf8(line) + "\r\n";
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
}

std::wstring Number(std::uint64_t n) { return qbupdate::DecimalText(n); }

std::wstring Hex32(std::uint32_t n) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"0x%08X", static_cast<unsigned>(n));
  return buffer;
}

std::wstring ModulePath() {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::wstring(buffer.data(), n);
}

std::wstring DirectoryOf(const std::wstring& path) {
  const std::wstring::size_type slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// "A.B.C.D" from the fixed part of the version resource, or empty.
std::wstring FileVersion(const std::wstring& path, DWORD* error) {
  *error = 0;
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) {
    *error = ::GetLastError();
    return std::wstring();
  }
  std::vector<unsigned char> block(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
    *error = ::GetLastError();
    return std::wstring();
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      fixed == nullptr || length < sizeof(VS_FIXEDFILEINFO)) {
    *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return std::wstring();
  }
  return Number(HIWORD(fixed->dwFileVersionMS)) + L"." + Number(LOWORD(fixed->dwFileVersionMS)) +
         L"." + Number(HIWORD(fixed->dwFileVersionLS)) + L"." +
         Number(LOWORD(fixed->dwFileVersionLS));
}

std::wstring OwnVersion() {
  DWORD error = 0;
  const std::wstring v = FileVersion(ModulePath(), &error);
  return v.empty() ? std::wstring(L"none") : v;
}

bool ParseNumber(const std::wstring& text, std::uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t n = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  if (n > 0xFFFFFFFFu) return false;
  *out = static_cast<std::uint32_t>(n);
  return true;
}

// Our own switches; anything unknown or malformed is recorded, not fatal,
// so that the updater's relaunch switches pass through.
void ParseOptions(const std::vector<std::wstring>& args, std::vector<std::wstring>* problems) {
  for (const std::wstring& arg : args) {
    if (arg.compare(0, 2, L"--") != 0) {
      problems->push_back(arg);
      continue;
    }
    const std::wstring::size_type eq = arg.find(L'=');
    const std::wstring name = arg.substr(2, eq == std::wstring::npos ? std::wstring::npos : eq - 2);
    const std::wstring value = eq == std::wstring::npos ? std::wstring() : arg.substr(eq + 1);
    std::uint32_t n = 0;
    bool ok = true;
    if (name == L"record") {
      g_options.record = value;
    } else if (name == L"updater") {
      g_options.updater = value;
    } else if (name == L"app-dir") {
      g_options.app_dir = value;
    } else if (name == L"cid") {
      g_options.cid = value;
    } else if (name == L"log-level") {
      ok = ParseNumber(value, &g_options.log_level);
    } else if (name == L"ppid") {
      ok = g_options.has_ppid = ParseNumber(value, &g_options.ppid);
    } else if (name == L"wnd") {
      ok = g_options.has_wnd = ParseNumber(value, &g_options.wnd);
    } else if (name == L"no-updater") {
      g_options.no_updater = true;
    } else if (name == L"second-copy") {
      g_options.second_copy = true;
    } else if (name == L"as-shell") {
      g_options.as_shell = true;
    } else if (name == L"on-ready") {
      ok = value == L"exit" || value == L"ignore" || value == L"later" || value == L"close";
      g_options.ignore_ready = value == L"ignore";
      g_options.later = value == L"later";
      g_options.close = value == L"close";
    } else if (name == L"exit-wait") {
      ok = ParseNumber(value, &g_options.exit_wait);
    } else if (name == L"reports-health") {
      g_options.reports_health = true;
    } else if (name == L"exit-delay-ms") {
      ok = ParseNumber(value, &n);
      g_options.exit_delay_ms = n;
    } else if (name == L"exit-with-updater") {
      g_options.exit_with_updater = true;
    } else if (name == L"max-lifetime-ms") {
      ok = ParseNumber(value, &n);
      g_options.max_lifetime_ms = n;
    } else if (name == L"post") {
      g_options.post = true;
      g_options.post_args = value;
    } else if (name == L"print-version") {
      g_options.print_version = true;
      g_options.print_version_path = value;
    } else if (name == qbupdate::kSwitchUpdated || name == qbupdate::kSwitchUpdaterPid ||
               name == qbupdate::kSwitchPreviousVersion) {
      // The updater's relaunch switches: handled before options are read.
    } else {
      ok = false;
    }
    if (!ok) problems->push_back(arg);
  }
}

void EndLoop(const wchar_t* reason, int code) {
  g_exit_code = code;
  Record(std::wstring(L"exit reason=") + reason + L" code=" + Number(static_cast<unsigned>(code)));
  ::PostQuitMessage(code);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == qbupdate::kUpdateReadyMessage) {
    const bool ready = qbupdate::IsUpdateReadyMessage(message, wparam, lparam);
    Record(L"message id=0x1405 wparam=" + Hex32(static_cast<std::uint32_t>(wparam)) +
           L" lparam=" + Hex32(static_cast<std::uint32_t>(lparam)) +
           L" ready=" + (ready ? L"yes" : L"no"));
    if (!ready) return 0;
    if (g_options.later) {
      Record(L"later");
      if (g_options.exit_delay_ms != 0) ::SetTimer(window, kExitTimer, g_options.exit_delay_ms, nullptr);
      return static_cast<LRESULT>(qbupdate::kUpdateReplyLater);
    }
    if (g_options.close) {
      ::DestroyWindow(window);
      g_saving = true;
      return 0;
    }
    if (g_options.ignore_ready) {
      Record(L"ignored");
    } else if (g_options.exit_delay_ms == 0) {
      EndLoop(L"ready", 0);
    } else {
      ::SetTimer(window, kExitTimer, g_options.exit_delay_ms, nullptr);
    }
    return 0;
  }
  if (message == g_progress_message && g_progress_message != 0) {
    Record(L"progress percent=" + Number(static_cast<std::uint32_t>(wparam)) + L" bytes=" +
           Number(static_cast<std::uint32_t>(lparam)));
    return 0;
  }
  if (message == WM_TIMER) {
    if (wparam == kExitTimer) {
      ::KillTimer(window, kExitTimer);
      EndLoop(L"ready", 0);
    } else if (wparam == kLifetimeTimer) {
      ::KillTimer(window, kLifetimeTimer);
      EndLoop(L"lifetime", 3);
    }
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// At each start, relaunches too: what an application that reports healthy
// does once it is up.
void ReportHealthIfAsked() {
  wchar_t flag[8];
  if (::GetEnvironmentVariableW(L"QUORBIN_REPORTS_HEALTH", flag, 8) == 0) return;
  if (::GetEnvironmentVariableW(L"QUORBIN_UNHEALTHY", flag, 8) != 0) {
    Record(L"health reported=no");
    return;
  }
  const bool reported = qbupdate::ReportHealthy(DirectoryOf(ModulePath()));
  Record(std::wstring(L"health reported=") + (reported ? L"yes" : L"failed") + L" version=" +
         OwnVersion());
}

int RunRelaunched(const qbupdate::RelaunchInfo& info) {
  ReportHealthIfAsked();
  Record(L"relaunched pid=" + Number(::GetCurrentProcessId()) + L" version=" + OwnVersion() +
         L" upid=" + (info.has_updater_pid ? Number(info.updater_pid) : std::wstring(L"none")) +
         L" uver=" + info.previous_version + L" cmdline=" + ::GetCommandLineW());
  // The updater is still finishing when it relaunches us: wait for it, as an
  // application that wants the updater's result would, and record its code.
  if (info.has_updater_pid) {
    HANDLE updater = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE,
                                   info.updater_pid);
    DWORD code = 0;
    if (updater != nullptr && ::WaitForSingleObject(updater, 60000) == WAIT_OBJECT_0 &&
        ::GetExitCodeProcess(updater, &code)) {
      Record(L"upid-exit code=" + Number(code));
    } else {
      Record(L"upid-exit error=" + Number(::GetLastError()));
    }
    if (updater != nullptr) ::CloseHandle(updater);
  }
  return 0;
}

// Decimal, or "0x" and hexadecimal digits.
bool ParseAnyNumber(const std::wstring& text, std::uint32_t* out) {
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    if (text.size() > 10) return false;
    std::uint32_t n = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
      const wchar_t c = text[i];
      unsigned digit;
      if (c >= L'0' && c <= L'9') digit = c - L'0';
      else if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
      else if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
      else return false;
      n = n * 16 + digit;
    }
    *out = n;
    return true;
  }
  return ParseNumber(text, out);
}

int RunPost() {
  std::vector<std::wstring> parts(1);
  for (wchar_t c : g_options.post_args) {
    if (c == L',') parts.emplace_back();
    else parts.back() += c;
  }
  std::uint32_t hwnd = 0, wparam = qbupdate::kUpdateReadyWParam, lparam = qbupdate::kUpdateReadyLParam;
  if ((parts.size() != 1 && parts.size() != 3) || !ParseAnyNumber(parts[0], &hwnd) ||
      (parts.size() == 3 && (!ParseAnyNumber(parts[1], &wparam) || !ParseAnyNumber(parts[2], &lparam)))) {
    Record(L"post error=bad-arguments args=" + g_options.post_args);
    return 2;
  }
  HWND target = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(hwnd));
  if (!::PostMessageW(target, qbupdate::kUpdateReadyMessage, static_cast<WPARAM>(wparam),
                      static_cast<LPARAM>(lparam))) {
    Record(L"post error=" + Number(::GetLastError()) + L" hwnd=" + Number(hwnd));
    return 2;
  }
  Record(L"posted hwnd=" + Number(hwnd) + L" wparam=" + Hex32(wparam) + L" lparam=" + Hex32(lparam));
  return 0;
}

int RunArgvEcho(const std::vector<std::wstring>& args) {
  Record(L"argv-echo pid=" + Number(::GetCurrentProcessId()) + L" count=" + Number(args.size()) +
         L" cmdline=" + ::GetCommandLineW());
  for (std::size_t i = 0; i < args.size(); ++i) {
    Record(L"argv i=" + Number(i + 1) + L" value=" + args[i]);
  }
  return 0;
}

bool IsArgvEcho() {
  const std::wstring path = ModulePath();
  const std::wstring::size_type slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return ::lstrcmpiW(name.c_str(), L"argv_echo.exe") == 0;
}

int RunPrintVersion() {
  const std::wstring path =
      g_options.print_version_path.empty() ? ModulePath() : g_options.print_version_path;
  DWORD error = 0;
  const std::wstring version = FileVersion(path, &error);
  if (version.empty()) {
    Record(L"version error=" + Number(error) + L" path=" + path);
    return 2;
  }
  Record(L"version value=" + version + L" path=" + path);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const std::vector<std::wstring> args = qbupdate::ArgumentsOfThisProcess();
  if (IsArgvEcho()) {
    const wchar_t* env = L"QUORBIN_RECORD";
    wchar_t buffer[32768];
    const DWORD n = ::GetEnvironmentVariableW(env, buffer, 32768);
    g_record_path = n > 0 && n < 32768 ? std::wstring(buffer, n)
                                       : DirectoryOf(ModulePath()) + L"\\quorbin-record.txt";
    return RunArgvEcho(args);
  }
  std::vector<std::wstring> problems;
  ParseOptions(args, &problems);
  g_record_path = g_options.record;
  if (g_record_path.empty()) {
    wchar_t env[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"QUORBIN_RECORD", env, 32768);
    if (n > 0 && n < 32768) g_record_path.assign(env, n);
  }
  if (g_record_path.empty()) g_record_path = DirectoryOf(ModulePath()) + L"\\quorbin-record.txt";
  // Children inherit it: the updater, and through it the relaunched copy.
  ::SetEnvironmentVariableW(L"QUORBIN_RECORD", g_record_path.c_str());
  if (g_options.reports_health) ::SetEnvironmentVariableW(L"QUORBIN_REPORTS_HEALTH", L"1");
  for (const std::wstring& p : problems) Record(L"bad-switch " + p);

  const qbupdate::RelaunchInfo relaunch = qbupdate::ParseRelaunchSwitches(args);
  if (relaunch.updated) return RunRelaunched(relaunch);
  if (g_options.print_version) return RunPrintVersion();
  if (g_options.post) return RunPost();

  g_progress_message = ::RegisterWindowMessageW(qbupdate::kDownloadProgressMessageName);
  WNDCLASSEXW wc;
  ::ZeroMemory(&wc, sizeof(wc));
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"QuorbinMainWindow";
  if (!::RegisterClassExW(&wc)) {
    Record(L"error what=RegisterClassExW code=" + Number(::GetLastError()));
    return 2;
  }
  // A hidden top-level window: it exists for IsWindow and receives posts.
  HWND window = ::CreateWindowExW(0, wc.lpszClassName, L"Quorbin", WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 320, 200, nullptr, nullptr,
                                  instance, nullptr);
  if (window == nullptr) {
    Record(L"error what=CreateWindowExW code=" + Number(::GetLastError()));
    return 2;
  }
  const std::uint32_t hwnd_value =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
  const bool sit = g_options.no_updater || g_options.second_copy || g_options.as_shell;
  if (!sit) ReportHealthIfAsked();
  Record(L"start pid=" + Number(::GetCurrentProcessId()) + L" hwnd=" + Number(hwnd_value) +
         L" version=" + OwnVersion() + L" role=" + (g_options.second_copy ? L"second-copy" : L"app") +
         L" cmdline=" + ::GetCommandLineW());
  if (g_options.max_lifetime_ms != 0) {
    ::SetTimer(window, kLifetimeTimer, g_options.max_lifetime_ms, nullptr);
  }
  if (g_options.as_shell) {
    // Not in every SDK's headers; user32 has it since Windows 2000.
    using SetShellWindowFn = BOOL(WINAPI*)(HWND);
    const SetShellWindowFn set_shell = reinterpret_cast<SetShellWindowFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
    const bool set = set_shell != nullptr && set_shell(window) && ::GetShellWindow() == window;
    Record(std::wstring(L"shell set=") + (set ? L"1" : L"0"));
  }

  HANDLE updater = nullptr;
  if (!sit) {
    const std::wstring exe_dir = DirectoryOf(ModulePath());
    qbupdate::UpdaterOptions options;
    options.app_dir = g_options.app_dir.empty() ? exe_dir : g_options.app_dir;
    options.app_pid = g_options.has_ppid ? g_options.ppid : ::GetCurrentProcessId();
    options.main_window = g_options.has_wnd ? g_options.wnd : hwnd_value;
    options.channel_id = g_options.cid;
    options.log_level = g_options.log_level;
    options.app_exit_wait_seconds = g_options.exit_wait;
    options.reports_health = g_options.reports_health;
    const std::wstring path =
        g_options.updater.empty() ? exe_dir + L"\\qbupdate.exe" : g_options.updater;
    if (qbupdate::StartUpdater(path, options, &updater)) {
      Record(L"updater-started pid=" + Number(::GetProcessId(updater)) +
             L" cmdline=" + qbupdate::BuildUpdaterCommandLine(path, options));
    } else {
      Record(L"updater-failed error=" + Number(::GetLastError()) + L" path=" + path);
    }
  }

  // Messages, and the updater's end when there is one to watch.
  for (;;) {
    const DWORD count = updater != nullptr ? 1 : 0;
    const DWORD wait =
        ::MsgWaitForMultipleObjects(count, count ? &updater : nullptr, FALSE, INFINITE, QS_ALLINPUT);
    if (count == 1 && wait == WAIT_OBJECT_0) {
      DWORD code = 0;
      ::GetExitCodeProcess(updater, &code);
      Record(L"updater-exit code=" + Number(code));
      ::CloseHandle(updater);
      updater = nullptr;
      if (g_options.exit_with_updater) EndLoop(L"updater-exit", 0);
      continue;
    }
    MSG msg;
    bool quit = false;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        break;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (quit) break;
    if (g_saving) {
      ::Sleep(g_options.exit_delay_ms);
      Record(L"saved");
      g_saving = false;
      EndLoop(L"ready", 0);
    }
  }
  if (updater != nullptr) ::CloseHandle(updater);
  ::DestroyWindow(window);
  return g_exit_code;
}
