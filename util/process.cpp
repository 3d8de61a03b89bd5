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
  std::unique_ptr<wchar_t[]> command_line = BuildCommandLine(program_path, arguments);
  if (!command_line) return false;
  STARTUPINFOW startup = ShownStartup();
  PROCESS_INFORMATION process = {};
  // A program at MAX_PATH characters or more is named to the system
  // apart, in its long form: the first word of a command line is looked up
  // in a buffer of MAX_PATH characters. A shorter one is found from the
  // command line as always.
  const std::wstring long_path = platform::LongPath(program_path);
  const wchar_t* named = long_path.size() >= MAX_PATH ? long_path.c_str() : nullptr;
  return Started(CreateProcessW(named, command_line.get(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &process),
                 process);
}

