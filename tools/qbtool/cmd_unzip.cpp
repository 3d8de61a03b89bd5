// qbtool unzip ARCHIVE DIR: unpacks a package exactly as the updater does.
#include <string>

#include "package/extract.h"
#include "platform/codepage.h"
#include "tools/qbtool/command.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int RunUnzip(const qbtool::Args& args);

const qbtool::Command kUnzip = {"unzip", "ARCHIVE DIR",
                                "unpack a ZIP package into a directory as the updater does",
                                &RunUnzip};
QBTOOL_COMMAND(kUnzip);

std::wstring FullPath(const std::string& utf8) {
  std::wstring path = platform::Utf8ToWide(utf8);
#ifdef _WIN32
  // The shell's directory creation wants a full path; the updater always
  // passes one, people on a command line often do not.
  wchar_t full[MAX_PATH];
  DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  if (n > 0 && n < MAX_PATH) return std::wstring(full, n);
#endif
  return path;
}

int RunUnzip(const qbtool::Args& args) {
  if (args.size() != 2 || args[0].empty() || args[1].empty()) return qbtool::Usage(kUnzip);
  std::wstring archive = FullPath(args[0]);
  std::wstring target = FullPath(args[1]);
  if (!package::ExtractZipToDirectory(archive.c_str(), target.c_str()))
    return qbtool::Fail("cannot unpack " + args[0] + " into " + args[1] +
                        ": the archive does not open or the directory cannot be created");
  return qbtool::kExitOk;
}

}  // namespace
