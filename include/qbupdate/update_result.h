// What the updater's last run did, for the application to read without
// parsing the log: part of the contract (updater_contract.h includes it).
//
// Every run of the updater that gets past its switches and the one-updater
// lock leaves one small record in "User Data\config\update-result.ini" under
// the install directory (when that folder exists: the application's
// installer makes it, and so does the updater's first check), replacing the
// one before: the outcome, the versions before and after, and the time. An application started with --app-updated can read
// there why it was relaunched; any start can read what the last check found.
//
// Header-only, plain C++11; the file reading is Windows-only.
#ifndef QBUPDATE_UPDATE_RESULT_H_
#define QBUPDATE_UPDATE_RESULT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qbupdate {

// The outcomes, with the numbers the record carries; a number never changes
// its meaning, and new outcomes get new numbers.
enum class UpdateOutcome : int {
  kNone = 0,                 // no record, or one this header cannot read
  kInstalled = 1,            // a new release was installed (exit code 1)
  kUpToDate = 2,             // the server offers nothing newer
  kNotDue = 3,               // the daily schedule said no check was due
  kCheckFailed = 4,          // the manifest could not be fetched or read
  kDownloadFailed = 5,       // the package could not be downloaded (it resumes next time)
  kVerificationFailed = 6,   // digest, signature or release checks refused it
  kInstallFailed = 7,        // the install failed and was undone: the old release stays
  kRefusedOlder = 8,         // the server offered a release older than the installed one
  kNotStarted = 9,           // no quorbin.exe, no valid window, or another updater at work
  kDeferred = 10,            // the application answered "later": the release waits, staged
  kRolledBack = 11,          // the previous release was put back (unproven release, or --rollback)
};

// The outcome's name as the record spells it ("installed", "up-to-date", ...).
inline const char* UpdateOutcomeName(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::kNone: return "none";
    case UpdateOutcome::kInstalled: return "installed";
    case UpdateOutcome::kUpToDate: return "up-to-date";
    case UpdateOutcome::kNotDue: return "not-due";
    case UpdateOutcome::kCheckFailed: return "check-failed";
    case UpdateOutcome::kDownloadFailed: return "download-failed";
    case UpdateOutcome::kVerificationFailed: return "verification-failed";
    case UpdateOutcome::kInstallFailed: return "install-failed";
    case UpdateOutcome::kRefusedOlder: return "refused-older";
    case UpdateOutcome::kNotStarted: return "not-started";
    case UpdateOutcome::kDeferred: return "deferred";
    case UpdateOutcome::kRolledBack: return "rolled-back";
  }
  return "none";
}
constexpr int kLastUpdateOutcome = static_cast<int>(UpdateOutcome::kRolledBack);

struct UpdateResult {
  UpdateOutcome outcome = UpdateOutcome::kNone;
  std::string version_before;  // the installed version at the run's start; may be empty
  std::string version_after;   // the installed version at its end; may be empty
  std::uint64_t time = 0;      // when the run ended, in seconds since 1970 (UTC)
};

// The record's relative path under the install directory.
constexpr const wchar_t* kUpdateResultPath = L"User Data\\config\\update-result.ini";
// Larger files are not a record of ours.
constexpr std::size_t kLargestUpdateResult = 1024;

namespace result_detail {

inline bool IsVersionText(const std::string& text) {
  if (text.size() > 23) return false;
  for (char c : text) {
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

inline bool ParseDecimal(const std::string& text, std::uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = n;
  return true;
}

}  // namespace result_detail

// The record's text: an INI section with CR LF line ends.
inline std::string FormatUpdateResult(const UpdateResult& result) {
  std::string text = "[result]\r\ncode=";
  text += std::to_string(static_cast<int>(result.outcome));
  text += "\r\noutcome=";
  text += UpdateOutcomeName(result.outcome);
  text += "\r\nbefore=" + result.version_before;
  text += "\r\nafter=" + result.version_after;
  text += "\r\ntime=" + std::to_string(result.time) + "\r\n";
  return text;
}

// False (and *result untouched) unless |text| is a whole record: every key
// once, "code" a known outcome whose name agrees with "outcome", versions of
// digits and dots. A record cut short while the updater writes it is refused.
inline bool ParseUpdateResult(const std::string& text, UpdateResult* result) {
  if (text.size() > kLargestUpdateResult) return false;
  UpdateResult parsed;
  std::string name;
  int seen = 0;  // one bit per key
  std::size_t at = 0;
  bool header = false;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // cut short
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line[line.size() - 1] == '\r') line.erase(line.size() - 1);
    if (!header) {
      if (line != "[result]") return false;
      header = true;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    int bit = 0;
    std::uint64_t number = 0;
    if (key == "code") {
      bit = 1;
      if (!result_detail::ParseDecimal(value, &number) || number > kLastUpdateOutcome) return false;
      parsed.outcome = static_cast<UpdateOutcome>(number);
    } else if (key == "outcome") {
      bit = 2;
      name = value;
    } else if (key == "before") {
      bit = 4;
      if (!result_detail::IsVersionText(value)) return false;
      parsed.version_before = value;
    } else if (key == "after") {
      bit = 8;
      if (!result_detail::IsVersionText(value)) return false;
      parsed.version_after = value;
    } else if (key == "time") {
      bit = 16;
      if (!result_detail::ParseDecimal(value, &parsed.time)) return false;
    } else {
      return false;
    }
    if (seen & bit) return false;
    seen |= bit;
  }
  if (seen != 31 || name != UpdateOutcomeName(parsed.outcome)) return false;
  *result = parsed;
  return true;
}

#ifdef _WIN32

// Reads the last run's record of the install directory |app_dir|. False when
// there is none or it cannot be read whole (*result then says kNone).
inline bool ReadUpdateResult(const std::wstring& app_dir, UpdateResult* result) {
  *result = UpdateResult();
  std::wstring path = app_dir;
  if (!path.empty() && path[path.size() - 1] != L'\\') path += L'\\';
  path += kUpdateResultPath;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[kLargestUpdateResult + 1];
  DWORD got = 0;
  const BOOL read = ::ReadFile(file, buffer, sizeof(buffer), &got, nullptr);
  ::CloseHandle(file);
  if (!read || got > kLargestUpdateResult) return false;
  return ParseUpdateResult(std::string(buffer, got), result);
}

#endif  // _WIN32

}  // namespace qbupdate

#endif  // QBUPDATE_UPDATE_RESULT_H_
