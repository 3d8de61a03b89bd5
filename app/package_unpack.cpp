/*
 * Runs the zip extractor over the application directory with reserved folder names refused and a
 * callback that turns its per-entry reports into log lines; the extractor's result is returned
 * unchanged.
 */
#include "app/package_unpack.h"

#include <string>

#include "base/strings/sys_string_conversions.h"
#include "package/extract.h"
#include "util/log.h"

namespace {

void LogEntryLeftOut(const package::EntryReport& report) {
  if (report.outcome == package::EntryOutcome::Written ||
      report.outcome == package::EntryOutcome::Directory)
    return;
  // A refused name carries its finer cause in name_fault; for the remaining outcomes the outcome's
  // own text is the reason.
  const char* reason = report.outcome == package::EntryOutcome::RefusedName
                           ? package::EntryNameFaultText(report.name_fault)
                           : package::EntryOutcomeText(report.outcome);
  WriteLog(kLogLevelUpdate, "[update] Run Update...ENTRY %d NOT UNPACKED (%s): %s",
           static_cast<int>(report.index), reason, base::WideToAnsi(report.name).c_str());
}

}  // namespace

bool UnpackPackage(const wchar_t* package_path, const wchar_t* app_dir) {
  package::ExtractOptions options;
  options.names.refuse_reserved_folders = true;
  options.on_entry = LogEntryLeftOut;
  return package::ExtractZipToDirectory(package_path, app_dir, options);
}
