/*
 * Keeps one record per channel as lines of text and judges releases against those records by time.
 * ParseReleaseState refuses a repeated channel and KeepNewest replaces a record in place, so
 * channels stay unique. No state is held here: the caller owns the vector and passes it in.
 */
#include "release/release_state.h"

namespace release {
namespace {

constexpr char kHead[] = "qbupdate-release-state-v1\n";

bool ParseNumber(const std::string& text, int64_t* value) {
  // Eighteen digits stay below 10^18, which int64_t can hold.
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool IsPlainWord(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    // The space is refused because it separates the fields. Bytes from 0x80 up fail one of the two
    // tests whether char is signed or not.
    if (c <= 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

std::string FormatReleaseState(const std::vector<ChannelRecord>& records) {
  std::string text = kHead;
  for (const ChannelRecord& r : records) {
    text += r.channel + " " + std::to_string(r.issued) + " " + std::to_string(r.expires) + " " +
            r.version + "\n";
  }
  return text;
}

bool ParseReleaseState(const std::string& text, std::vector<ChannelRecord>* records) {
  if (text.compare(0, sizeof(kHead) - 1, kHead) != 0) return false;
  std::vector<ChannelRecord> out;
  size_t pos = sizeof(kHead) - 1;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
      size_t cut = line.find(' ', start);
      // Two spaces in a row yield an empty part, which the checks below refuse.
      parts.push_back(line.substr(start, cut == std::string::npos ? cut : cut - start));
      if (cut == std::string::npos) break;
      start = cut + 1;
    }
    ChannelRecord r;
    if (parts.size() != 4 || !IsPlainWord(parts[0]) || !ParseNumber(parts[1], &r.issued) ||
        !ParseNumber(parts[2], &r.expires) || !IsPlainWord(parts[3]) || FindChannel(out, parts[0]))
      return false;
    r.channel = parts[0];
    r.version = parts[3];
    out.push_back(r);
  }
  *records = out;
  return true;
}

const ChannelRecord* FindChannel(const std::vector<ChannelRecord>& records,
                                 const std::string& channel) {
  for (const ChannelRecord& r : records) {
    // The pointer leads into |records| and can dangle once that vector grows.
    if (r.channel == channel) return &r;
  }
  return nullptr;
}

void KeepNewest(std::vector<ChannelRecord>* records, const ChannelRecord& record) {
  for (ChannelRecord& r : *records) {
    if (r.channel != record.channel) continue;
    // An equal issue time also replaces the record, so its expiry and version can still change.
    if (record.issued >= r.issued) r = record;
    return;
  }
  records->push_back(record);
}

bool IsReplay(const ChannelRecord* known, int64_t issued) {
  // With a known time of 100, 99 is a replay and 100 is not; without a record nothing is.
  return known != nullptr && issued < known->issued;
}

bool IsStale(const ChannelRecord& known, int64_t now) {
  // Zero means no expiry was given, so the default period runs from the issue time. The limit
  // itself is still fresh: with expires 1500, staleness starts at 1501.
  const int64_t until = known.expires != 0 ? known.expires : known.issued + kDefaultFreshSeconds;
  return now > until;
}

}  // namespace release
