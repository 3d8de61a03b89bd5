// quorbin.exe, the sample application: all that an application does to be
// kept up to date by qbupdate.exe, written from the contract header alone
// (include/qbupdate/updater_contract.h; build and install: see
// docs/integration.md).
//
//   - It creates its main window, says it has started properly
//     (ReportHealthy: an update that never gets this far is taken back), then
//     starts qbupdate.exe from its own folder with StartUpdater, and goes on
//     with its work.
//   - While a release downloads, it shows the progress messages in its title
//     and notes them ("download 42% (123456 bytes)").
//   - On the update-ready message it saves its work (here: nothing) and ends.
//     The updater then replaces what the release brings and starts it again.
//     With unsaved work (a click in the window stands for an edit) it answers
//     "later" instead: the release goes in once the user has closed it.
//   - Started again by the updater (--app-updated), it waits for that
//     updater to end and does not start another one in this run.
//   - Closed (WM_CLOSE), it ends.
//   - Once the updater has ended, it reads what that run did from the
//     updater's record (ReadUpdateResult).
//
// It notes each step in "User Data\Log\quorbin.log" beside it, when that
// folder exists: the installer makes it, as it does for the updater's log.
#include "qbupdate/updater_contract.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The distribution channel this build of the application belongs to.
const wchar_t kChannel[] = L"home";

std::wstring g_folder;  // the install directory: where this exe lies
std::wstring g_title;   // "Quorbin 1.2.0.0"
bool g_unsaved = false;  // the user's work is not saved
UINT g_progress_message = 0;  // registered at start-up

std::wstring OwnPath() {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::wstring(buffer.data(), n);
}

std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\'));
}

// Appends one line; a missing log folder means no log.
void Note(const std::wstring& text) {
  const std::wstring path = g_folder + L"\\User Data\\Log\\quorbin.log";
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::wstring line = text + L"\r\n";
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                                          nullptr, 0, nullptr, nullptr);
  std::vector<char> utf8(bytes > 0 ? bytes : 1);
  ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(),
                        bytes, nullptr, nullptr);
  DWORD written = 0;
  ::WriteFile(file, utf8.data(), static_cast<DWORD>(bytes), &written, nullptr);
  ::CloseHandle(file);
}

// "A.B.C.D" of this exe's version resource: the number the updater sends
// to the update server, so the resource is what makes updates possible.
std::wstring OwnVersion() {
  const std::wstring path = OwnPath();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<unsigned char> block(size > 0 ? size : 1);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (size == 0 || !::GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
      !::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      fixed == nullptr) {
    return L"none";
  }
  return qbupdate::DecimalText(HIWORD(fixed->dwFileVersionMS)) + L"." +
         qbupdate::DecimalText(LOWORD(fixed->dwFileVersionMS)) + L"." +
         qbupdate::DecimalText(HIWORD(fixed->dwFileVersionLS)) + L"." +
         qbupdate::DecimalText(LOWORD(fixed->dwFileVersionLS));
}

void ShowTitle(HWND window, const std::wstring& status) {
  const std::wstring title = g_title + (g_unsaved ? L" *" : L"") + status;
  ::SetWindowTextW(window, title.c_str());
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (qbupdate::IsUpdateReadyMessage(message, wparam, lparam)) {
    // The reply is this procedure's return value, due within a few seconds:
    // answer first, ask the user nothing here.
    if (g_unsaved) {
      Note(L"update ready: later, there is unsaved work");
      ShowTitle(window, L" - an update is installed when you close");
      return static_cast<LRESULT>(qbupdate::kUpdateReplyLater);
    }
    // Save the user's work here; the updater ends the process by force
    // after three minutes.
    Note(L"update ready: saving and closing");
    ::DestroyWindow(window);
    return 0;
  }
  if (message == g_progress_message && g_progress_message != 0) {
    const std::wstring percent = wparam == qbupdate::kProgressPercentUnknown
                                     ? std::wstring(L"?")
                                     : qbupdate::DecimalText(wparam);
    Note(L"download " + percent + L"% (" + qbupdate::DecimalText(static_cast<std::uint32_t>(lparam)) +
         L" bytes)");
    ShowTitle(window, L" - downloading an update: " + percent + L"%");
    return 0;
  }
  if (message == WM_LBUTTONUP) {
    g_unsaved = true;
    ShowTitle(window, L"");
    return 0;
  }
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// "installed 1.0.0.0 -> 1.1.0.0": the last run's record, or why there is none.
std::wstring LastRun() {
  qbupdate::UpdateResult last;
  if (!qbupdate::ReadUpdateResult(g_folder, &last)) return L"no record";
  const std::string text = std::string(qbupdate::UpdateOutcomeName(last.outcome)) + " " +
                           last.version_before + " -> " + last.version_after;
  return std::wstring(text.begin(), text.end());  // ASCII: names and dotted numbers
}

const wchar_t* ExitCodeMeaning(DWORD code) {
  if (code == static_cast<DWORD>(qbupdate::kUpdaterExitUpdated)) return L"updated";
  if (code == static_cast<DWORD>(qbupdate::kUpdaterExitNothingDone)) return L"nothing to do";
  return L"ended abnormally";
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  g_folder = FolderOf(OwnPath());
  const qbupdate::RelaunchInfo relaunch = qbupdate::ReadRelaunchSwitchesOfThisProcess();
  Note(L"start version=" + OwnVersion() + L" pid=" + qbupdate::DecimalText(::GetCurrentProcessId()));
  if (relaunch.updated) {
    // The updater ends right after starting us; wait before touching files.
    const bool ended = relaunch.has_updater_pid &&
                       qbupdate::WaitForUpdaterToEnd(relaunch.updater_pid, 60000);
    Note(L"relaunched after an update from " + relaunch.previous_version + L"; updater " +
         (ended ? L"ended" : L"still running"));
    if (ended) Note(L"last run: " + LastRun());
  }

  WNDCLASSEXW window_class;
  ::ZeroMemory(&window_class, sizeof(window_class));
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = MainWindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = L"QuorbinSampleWindow";
  if (!::RegisterClassExW(&window_class)) return 1;
  g_title = L"Quorbin " + OwnVersion();
  g_progress_message = ::RegisterWindowMessageW(qbupdate::kDownloadProgressMessageName);
  HWND window = ::CreateWindowExW(0, window_class.lpszClassName, g_title.c_str(), WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, 480, 320, nullptr, nullptr,
                                  instance, nullptr);
  if (window == nullptr) return 1;
  ::ShowWindow(window, show);
  // Up and running: this release has proven itself (relaunches too). A
  // report that cannot be written leaves the release unproven, nothing more.
  qbupdate::ReportHealthy(g_folder);

  // Once per start of the application, not after the updater's own relaunch.
  HANDLE updater = nullptr;
  if (!relaunch.updated) {
    qbupdate::UpdaterOptions options;
    options.app_dir = g_folder;
    options.app_pid = ::GetCurrentProcessId();
    options.main_window = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
    options.channel_id = kChannel;
    options.log_level = qbupdate::kLogLevelUpdater;  // update.log, if its folder exists
    options.reports_health = true;                   // ReportHealthy above, at every start
    if (qbupdate::StartUpdater(g_folder + L"\\qbupdate.exe", options, &updater)) {
      Note(L"updater started pid=" + qbupdate::DecimalText(::GetProcessId(updater)));
    } else {
      Note(L"updater not started: error " + qbupdate::DecimalText(::GetLastError()));
    }
  }

  // The message loop, which also hears when the updater ends.
  for (;;) {
    const DWORD handles = updater != nullptr ? 1 : 0;
    const DWORD woke = ::MsgWaitForMultipleObjects(handles, &updater, FALSE, INFINITE, QS_ALLINPUT);
    if (handles == 1 && woke == WAIT_OBJECT_0) {
      DWORD code = 0;
      ::GetExitCodeProcess(updater, &code);
      Note(L"updater ended: exit code " + qbupdate::DecimalText(code) + L" (" +
           ExitCodeMeaning(code) + L")");
      Note(L"last run: " + LastRun());
      ::CloseHandle(updater);
      updater = nullptr;
      continue;
    }
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        if (updater != nullptr) ::CloseHandle(updater);
        Note(L"end");
        return static_cast<int>(msg.wParam);
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}
