#include "util/process.h"

#include <windows.h>

#include <memory>

#include "platform/scoped_handle.h"
#include "util/format.h"

namespace {

using CreateWithTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                        LPSTARTUPINFOW, LPPROCESS_INFORMATION);

// "\"program_path\" arguments" in a buffer of the platform's limit (which
// CreateProcessW may write into); nullptr when it does not fit, since a cut
// line would start something else than asked.
std::unique_ptr<wchar_t[]> BuildCommandLine(const wchar_t* program_path,
                                            const wchar_t* arguments) {
  std::unique_ptr<wchar_t[]> line(new wchar_t[kCommandLineChars]);
  if (FormatChars(line.get(), kCommandLineChars, L"\"%s\" %s", program_path, arguments) !=
      kFormatOk)
    return nullptr;
  return line;
}

STARTUPINFOW ShownStartup() {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.lpDesktop = const_cast<wchar_t*>(L"");
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  return startup;
}

bool Started(BOOL created, const PROCESS_INFORMATION& process) {
  if (!created) return false;
  platform::ScopedKernelHandle thread(process.hThread);
  platform::ScopedKernelHandle started(process.hProcess);
  return static_cast<bool>(started);
}

// A primary token of the desktop shell's process: the signed-in user's own,
// not the elevated one the updater runs with. None without a shell.
platform::ScopedKernelHandle DesktopUserToken() {
  DWORD shell_process_id = 0;
  HWND shell = GetShellWindow();
  if (shell == nullptr || GetWindowThreadProcessId(shell, &shell_process_id) == 0) return {};
  platform::ScopedKernelHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shell_process_id));
  platform::ScopedKernelHandle token, primary;
  if (!process || !OpenProcessToken(process.get(), TOKEN_DUPLICATE, token.receive())) return {};
  const DWORD access = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                       TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
  if (!DuplicateTokenEx(token.get(), access, nullptr, SecurityImpersonation, TokenPrimary,
                        primary.receive()))
    return {};
  return primary;
}

}  // namespace

bool StartProcess(const wchar_t* program_path, const wchar_t* arguments) {
  std::unique_ptr<wchar_t[]> command_line = BuildCommandLine(program_path, arguments);
  if (!command_line) return false;
  STARTUPINFOW startup = ShownStartup();
  PROCESS_INFORMATION process = {};
  return Started(CreateProcessW(nullptr, command_line.get(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &process),
                 process);
}

bool StartProcessAsDesktopUser(const wchar_t* program_path, const wchar_t* arguments) {
  // Windows Vista and later (and Server 2003).
  static const CreateWithTokenFn create_with_token = reinterpret_cast<CreateWithTokenFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"advapi32.dll"),
                                             "CreateProcessWithTokenW")));
  platform::ScopedKernelHandle token;
  if (create_with_token != nullptr) token = DesktopUserToken();
  if (!token) return StartProcess(program_path, arguments);
  std::unique_ptr<wchar_t[]> command_line = BuildCommandLine(program_path, arguments);
  if (!command_line) return false;
  // The updater's own environment and current directory, as StartProcess
  // gives them.
  wchar_t* environment = GetEnvironmentStringsW();
  STARTUPINFOW startup = ShownStartup();
  PROCESS_INFORMATION process = {};
  bool started = Started(create_with_token(token.get(), 0, nullptr, command_line.get(),
                                           CREATE_UNICODE_ENVIRONMENT, environment, nullptr,
                                           &startup, &process),
                         process);
  if (environment != nullptr) FreeEnvironmentStringsW(environment);
  // The application was ended for the update; it must come back, if need be
  // with the updater's rights as before.
  return started || StartProcess(program_path, arguments);
}
