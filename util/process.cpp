#include "util/process.h"

#include <windows.h>

#include <memory>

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
  return Started(CreateProcessW(nullptr, command_line.get(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &process),
                 process);
}

