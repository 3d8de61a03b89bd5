#include "util/process.h"

#include <windows.h>

#include <memory>
#include <string>

#include "platform/long_path_win.h"
#include "platform/scoped_handle.h"
#include "util/format.h"

namespace {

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

}  // namespace

bool StartProcess(const wchar_t* program_path, const wchar_t* arguments) {
  // The system starts no program whose path has MAX_PATH characters or more,
  // in the command line or named apart, in the long form or not: such a
  // program is started by its short (8.3) form, where the volume keeps short
  // names and that form is short enough. In the "\\?\" form, which keeps
  // the system from making the long path of it again.
  std::wstring program = program_path;
  const bool long_path = program.size() >= MAX_PATH;
  if (long_path) {
    std::unique_ptr<wchar_t[]> short_path(new wchar_t[kPathChars]);
    const DWORD n =
        GetShortPathNameW(platform::LongPath(program).c_str(), short_path.get(), kPathChars);
    if (n == 0 || n >= MAX_PATH) return false;
    program.assign(short_path.get(), n);
  }
  std::unique_ptr<wchar_t[]> command_line = BuildCommandLine(program.c_str(), arguments);
  if (!command_line) return false;
  STARTUPINFOW startup = ShownStartup();
  PROCESS_INFORMATION process = {};
  return Started(CreateProcessW(long_path ? program.c_str() : nullptr, command_line.get(), nullptr,
                                nullptr, FALSE, 0, nullptr, nullptr, &startup, &process),
                 process);
}
