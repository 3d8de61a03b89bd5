#include "install/kept_release_record.h"

#include <string>

namespace {

constexpr char kHeader[] = "qbupdate kept release 1\n";

bool IsVersionText(const std::string& text) {
  if (text.empty() || text.size() > 23) return false;
  for (char c : text) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

// "key\tvalue\n" at |*at|; false unless the key is |key|.
bool TakeLine(const std::string& text, size_t* at, const char* key, std::string* value) {
  const size_t end = text.find('\n', *at);
  if (end == std::string::npos) return false;
  const std::string line = text.substr(*at, end - *at);
  const std::string head = std::string(key) + "\t";
  if (line.compare(0, head.size(), head) != 0) return false;
  *value = line.substr(head.size());
  *at = end + 1;
  return true;
}

}  // namespace

std::string FormatKeptRelease(const KeptReleaseRecord& record) {
  return std::string(kHeader) + "version\t" + record.version + "\nprevious\t" +
         record.previous_version + "\nstarts\t" + std::to_string(record.starts) + "\n" +
         FormatInstallJournal(record.journal);
}

bool ParseKeptRelease(const std::string& text, KeptReleaseRecord* record) {
  const std::string header = kHeader;
  if (text.compare(0, header.size(), header) != 0) return false;
  size_t at = header.size();
  KeptReleaseRecord parsed;
  std::string starts;
  if (!TakeLine(text, &at, "version", &parsed.version) ||
      !TakeLine(text, &at, "previous", &parsed.previous_version) ||
      !TakeLine(text, &at, "starts", &starts) || !IsVersionText(parsed.version) ||
      !IsVersionText(parsed.previous_version) || starts.empty() || starts.size() > 9 ||
      starts.find_first_not_of("0123456789") != std::string::npos ||
      !ParseInstallJournal(text.substr(at), &parsed.journal))
    return false;
  parsed.starts = static_cast<uint32_t>(std::stoul(starts));
  *record = std::move(parsed);
  return true;
}
