#include "util/file_util.h"

#include <memory>

bool StartProcess(const wchar_t* program_path, const wchar_t* arguments) {
  // CreateProcessW may write into the command line, so it is a buffer of
  // ours; a command line that does not fit would start something else than
  // asked.
  std::unique_ptr<wchar_t[]> command_line(new wchar_t[kCommandLineChars]);
  if (FormatChars(command_line.get(), kCommandLineChars, L"\"%s\" %s", program_path,
                  arguments) != kFormatOk)
    return false;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.lpDesktop = const_cast<wchar_t*>(L"");
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command_line.get(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return process.hProcess != nullptr;
}
