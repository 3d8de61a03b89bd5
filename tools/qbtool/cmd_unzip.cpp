// qbtool unzip ARCHIVE DIR: unpacks a package with the updater's extraction
// and names every entry that was not unpacked, with the reason.
#include <cstdio>
#include <string>

#include "package/extract.h"
#include "platform/codepage.h"
#include "tools/qbtool/command.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int RunUnzip(const qbtool::Args& args);

const qbtool::Command kUnzip = {"unzip", "[--] ARCHIVE DIR",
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

int RunUnzip(const qbtool::Args& all) {
  const qbtool::Args args = qbtool::Operands(all);
  if (args.size() != 2 || args[0].empty() || args[1].empty()) return qbtool::Usage(kUnzip);
  std::wstring archive = FullPath(args[0]);
  std::wstring target = FullPath(args[1]);
  int left_out = 0;
  package::ExtractOptions options;
  options.on_entry = [&left_out](const package::EntryReport& report) {
    if (report.outcome == package::EntryOutcome::Written ||
        report.outcome == package::EntryOutcome::Directory)
      return;
    ++left_out;
    const char* why = report.outcome == package::EntryOutcome::RefusedName
                          ? package::EntryNameFaultText(report.name_fault)
                          : package::EntryOutcomeText(report.outcome);
    fprintf(stderr, "qbtool: entry %d not unpacked (%s): %s\n", static_cast<int>(report.index),
            why, report.name[0] ? platform::WideToUtf8(report.name).c_str() : "(no name)");
  };
  if (!package::ExtractZipToDirectory(archive.c_str(), target.c_str(), options))
    return qbtool::Fail("cannot unpack " + args[0] + " into " + args[1] +
                        ": the archive does not open, the directory cannot be created, or the "
                        "archive's declared size does not fit the volume");
  // Entries that failed do not stop the others, but the run as a whole did
  // not unpack the archive.
  if (left_out > 0)
    return qbtool::Fail(std::to_string(left_out) + " entries of " + args[0] + " not unpacked");
  return qbtool::kExitOk;
}

}  // namespace
