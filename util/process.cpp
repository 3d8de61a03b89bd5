#include "util/file_util.h"

bool StartProcess(const wchar_t* program_path, const wchar_t* arguments) {
  wchar_t command_line[kPathChars];
  // A command line that does not fit would start something else than asked.
  if (FormatChars(command_line, kPathChars, L"\"%s\" %s", program_path, arguments) != kFormatOk)
    return false;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.lpDesktop = const_cast<wchar_t*>(L"");
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return process.hProcess != nullptr;
}
