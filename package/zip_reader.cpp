#include "package/zip_reader.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "package/zip_entry_reader.h"
#include "package/zip_records.h"
#include "platform/codepage.h"
#include "platform/filetime.h"

namespace package {
namespace {

constexpr uint64_t kEndSearchSpan = 65535;
constexpr size_t kEndSearchStep = 1024;
constexpr size_t kEndRecordFields = 18;    // behind the 4-byte signature
constexpr size_t kCentralHeaderSize = 46;  // fixed part, signature included
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kNameChars = kZipNameLength - 1;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;  // name (and comment) in UTF-8
// Hosts of the version-made-by field whose names are in the system's
// locale, which is UTF-8 on today's systems.
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostDarwin = 19;
constexpr uint16_t kExtendedTimestampId = 0x5455;  // "UT"
constexpr size_t kLocalReadAhead = 1024;
constexpr size_t kCentralReadAhead = 1024;
// The largest central header: its fixed part, a name, an extra field and a
// comment of 65535 bytes each; a window of the directory holds one whole.
constexpr size_t kDirectoryWindow = 256 * 1024;
// An entry index is a signed 32-bit value.
constexpr uint64_t kMostEntries = 0x7FFFFFFF;

const unsigned char kEndSignature[4] = {0x50, 0x4B, 0x05, 0x06};
const unsigned char kCentralSignature[4] = {0x50, 0x4B, 0x01, 0x02};
const unsigned char kLocalSignature[4] = {0x50, 0x4B, 0x03, 0x04};

struct CentralHeader {
  uint16_t version_made_by;
  uint16_t version_needed;
  uint16_t flags;
  uint16_t method;
  uint32_t dos_date_time;  // time in the low half, date in the high half
  uint32_t crc32;
  uint64_t compressed_size;    // ZIP64 values applied
  uint64_t uncompressed_size;
  uint16_t name_length;
  uint16_t extra_length;
  uint16_t comment_length;
  uint16_t disk_start;
  uint16_t internal_attributes;
  uint32_t external_attributes;
  uint64_t local_header_offset;
};

// The central header at |b|, of which |available| bytes are at hand: its
// fixed part, with the ZIP64 block's values for the fields that defer to
// it. False without the signature, with the name and extra field not all at
// hand, or with a deferred value missing.
bool DecodeCentralHeader(const unsigned char* b, size_t available, CentralHeader* h) {
  if (available < kCentralHeaderSize || memcmp(b, kCentralSignature, 4) != 0) return false;
  h->version_made_by = Get16(b + 4);
  h->version_needed = Get16(b + 6);
  h->flags = Get16(b + 8);
  h->method = Get16(b + 10);
  h->dos_date_time = Get32(b + 12);
  h->crc32 = Get32(b + 16);
  h->compressed_size = Get32(b + 20);
  h->uncompressed_size = Get32(b + 24);
  h->name_length = Get16(b + 28);
  h->extra_length = Get16(b + 30);
  h->comment_length = Get16(b + 32);
  h->disk_start = Get16(b + 34);
  h->internal_attributes = Get16(b + 36);
  h->external_attributes = Get32(b + 38);
  h->local_header_offset = Get32(b + 42);
  const size_t variable = size_t{h->name_length} + h->extra_length;
  if (available < kCentralHeaderSize + variable) return false;
  return ApplyZip64Block(b + kCentralHeaderSize + h->name_length, h->extra_length,
                         &h->uncompressed_size, &h->compressed_size, &h->local_header_offset);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Where an entry's local extra field and data start (archive-relative).
struct LocalLayout {
  uint64_t extra_position;
  uint16_t extra_length;
  uint64_t data_position;
};

// Reads the extended-timestamp block of a local extra field, if any, into
// the times it carries.
void ApplyExtendedTimestamp(const unsigned char* extra, size_t length, ZipEntryInfo* info) {
  size_t block = 0;
  while (block + 4 < length) {
    uint16_t id = Get16(extra + block);
    size_t data_size = Get16(extra + block + 2);
    if (id != kExtendedTimestampId) {
      block += 4 + data_size;
      continue;
    }
    // A time counts only when it lies inside both the field and the block's
    // declared data; bytes past the block belong to the next one.
    size_t end = std::min(length, block + 4 + data_size);
    unsigned char flags = extra[block + 4];
    size_t at = block + 5;
    uint64_t* targets[3] = {&info->write_time, &info->access_time, &info->creation_time};
    for (int bit = 0; bit < 3; ++bit) {
      if (!(flags & (1 << bit))) continue;
      if (at + 4 > end) break;
      int32_t seconds = static_cast<int32_t>(Get32(extra + at));
      at += 4;
      uint64_t filetime;
      if (platform::UnixTimeToFiletime(seconds > 0 ? static_cast<uint32_t>(seconds) : 0,
                                       &filetime))
        *targets[bit] = filetime;
    }
    return;
  }
}

}  // namespace

uint32_t MapExternalAttributes(uint32_t external) {
  uint32_t attributes = kAttributeNormal;
  if ((external & (1u << 30)) || (external & 0x10)) attributes = kAttributeNormal | kAttributeDirectory;
  if (external & 0x20) attributes |= kAttributeArchive;
  if (external & 0x02) attributes |= kAttributeHidden;
  if (!(external & (1u << 23)) || (external & 0x01)) attributes |= kAttributeReadOnly;
  if (external & 0x04) attributes |= kAttributeSystem;
  return attributes;
}

struct ZipArchiveReader::State {
  ArchiveFile file;
  uint64_t entry_count = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
  uint64_t prefix = 0;

  // The cursor.
  int32_t current = 0;
  uint64_t header_position = 0;  // archive-relative
  bool header_valid = false;
  CentralHeader header = {};
  // The header's fixed part, name and extra field. They are read together
  // with a little more, which normally holds them all: one read per entry.
  std::vector<unsigned char> central;

  // The last local header checked, with what was read behind it (usually the
  // extra field), so that the info and the extraction of an entry share one
  // read. The archive does not change while it is open.
  int32_t local_index = -1;
  LocalLayout local = {};
  unsigned char local_bytes[kLocalReadAhead];
  size_t local_length = 0;

  // The entry whose data is being read, and where its bytes go on their
  // way to the destination.
  std::unique_ptr<EntryReader> entry;
  unsigned char output[kEntryOutputSize];

  ZipEntryInfo cached = {};
  int32_t cached_index = -1;

  // From one pass over the central directory at opening: where each
  // reachable entry's local header starts (by index) and the same offsets
  // sorted. An entry's data must end before the next local header and
  // before the central directory; entries that share or overlap data are
  // how a small archive declares and writes far more than it holds.
  std::vector<uint64_t> local_offsets;
  std::vector<uint64_t> sorted_offsets;
  uint64_t declared_size = 0;  // sum of the reachable entries' uncompressed sizes

  bool FindEndRecord(uint64_t* position);
  ZipResult ReadDirectoryRecord(uint64_t end, DirectoryRecord* record, uint64_t* directory_end);
  bool FindZip64Record(uint64_t locator, uint64_t record_offset, DirectoryRecord* record,
                       uint64_t* position);
  void ScanDirectory();
  bool DataFits(uint64_t local_offset, uint64_t data_end) const;
  bool ReadCentralHeader();
  const unsigned char* NameBytes() const { return central.data() + kCentralHeaderSize; }
  const unsigned char* ExtraBytes() const { return NameBytes() + header.name_length; }
  ZipNameStatus DecodeName(wchar_t out[kZipNameLength]) const;
  void GoToFirst();
  bool GoToNext();
  bool MoveTo(int32_t index);
  bool CheckLocalHeader(LocalLayout* layout);
  bool OpenData();
  bool EndEntry();  // true when the entry ended with a CRC error
};

bool ZipArchiveReader::State::FindEndRecord(uint64_t* position) {
  uint64_t size = 0;
  if (!file.GetSize(&size)) return false;
  uint64_t span = std::min(size, kEndSearchSpan);
  unsigned char window[kEndSearchStep + 4];
  uint64_t distance = 4;
  while (distance < span) {
    distance = std::min<uint64_t>(distance + kEndSearchStep, span);
    uint64_t start = size - distance;
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof(window), distance));
    if (!file.ReadExactAt(start, window, want)) return false;
    // Windows overlap by 4 bytes, so a signature across a border is seen;
    // scanning downwards makes the signature nearest the end win.
    for (size_t i = want - 4 + 1; i-- > 0;) {
      if (memcmp(window + i, kEndSignature, 4) != 0) continue;
      if (start + i == 0) continue;  // a hit at position 0 does not count
      *position = start + i;
      return true;
    }
  }
  return false;
}

// The ZIP64 end record stands right before its locator; it has no
// extensible data (every writer seen), or it stands where the locator says
// with no bytes in front of the archive.
bool ZipArchiveReader::State::FindZip64Record(uint64_t locator, uint64_t record_offset,
                                              DirectoryRecord* record, uint64_t* position) {
  unsigned char b[kEndRecord64Size];
  uint64_t length = 0;
  if (locator >= kEndRecord64Size && file.ReadExactAt(locator - kEndRecord64Size, b, sizeof(b)) &&
      ParseEndRecord64(b, sizeof(b), record, &length)) {
    *position = locator - kEndRecord64Size;
    return true;
  }
  if (record_offset >= locator || locator - record_offset > kDirectoryWindow) return false;
  std::vector<unsigned char> whole(static_cast<size_t>(locator - record_offset));
  if (!file.ReadExactAt(record_offset, whole.data(), whole.size()) ||
      !ParseEndRecord64(whole.data(), whole.size(), record, &length) || length != whole.size())
    return false;
  *position = record_offset;
  return true;
}

// The directory's extent from the end record at |end|, or from the ZIP64
// record its locator names; |*directory_end| is the file position the
// directory must end at.
ZipResult ZipArchiveReader::State::ReadDirectoryRecord(uint64_t end, DirectoryRecord* record,
                                                       uint64_t* directory_end) {
  unsigned char b[kEndRecordFields];
  if (!file.ReadExactAt(end + 4, b, sizeof(b))) return ZipResult::IoError;
  *record = ParseEndRecord(b);
  *directory_end = end;
  unsigned char locator[kLocator64Size];
  uint64_t record_offset = 0;
  if (end < kLocator64Size || !file.ReadExactAt(end - kLocator64Size, locator, sizeof(locator)) ||
      !ParseLocator64(locator, &record_offset))
    return ZipResult::Ok;
  DirectoryRecord record64;
  uint64_t position = 0;
  if (!FindZip64Record(end - kLocator64Size, record_offset, &record64, &position) ||
      !Zip64AgreesWithEndRecord(*record, record64))
    return ZipResult::BadArchive;
  // The locator names the record relative to the archive proper: what
  // stands in front of it is the same prefix that the directory shows.
  const uint64_t directory_extent = record64.directory_offset + record64.directory_size;
  if (record64.directory_offset > UINT64_MAX - record64.directory_size ||
      position < directory_extent || record_offset != directory_extent)
    return ZipResult::BadArchive;
  // Every central header takes at least its fixed part: a count the
  // directory cannot hold is a lie, and so is one past the index range.
  if (record64.entries_here > record64.directory_size / kCentralHeaderSize)
    return ZipResult::BadArchive;
  *record = record64;
  *directory_end = position;
  return ZipResult::Ok;
}

void ZipArchiveReader::State::ScanDirectory() {
  // Every central header takes at least its fixed part, so the directory's
  // size bounds how many there can be, whatever the end record claims.
  const uint64_t most = std::min<uint64_t>(entry_count, directory_size / kCentralHeaderSize);
  local_offsets.reserve(static_cast<size_t>(most));
  std::vector<unsigned char> window(kDirectoryWindow);
  uint64_t window_start = 0;
  size_t window_length = 0;
  uint64_t position = directory_offset;
  CentralHeader h;
  for (uint64_t i = 0; i < most; ++i) {
    const unsigned char* b = nullptr;
    // The header whole in the window, or the window moved to it.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (position >= window_start && position - window_start < window_length) {
        b = window.data() + (position - window_start);
        if (DecodeCentralHeader(b, window_length - (position - window_start), &h)) break;
      }
      b = nullptr;
      if (attempt == 1) break;
      window_start = position;
      if (!file.ReadAt(position + prefix, window.data(), window.size(), &window_length)) break;
    }
    if (b == nullptr) break;
    local_offsets.push_back(h.local_header_offset);
    declared_size = SaturatingAdd(declared_size, h.uncompressed_size);
    position += kCentralHeaderSize + h.name_length + h.extra_length + h.comment_length;
  }
  sorted_offsets = local_offsets;
  std::sort(sorted_offsets.begin(), sorted_offsets.end());
}

bool ZipArchiveReader::State::DataFits(uint64_t local_offset, uint64_t data_end) const {
  auto same = std::equal_range(sorted_offsets.begin(), sorted_offsets.end(), local_offset);
  if (same.second - same.first != 1) return false;  // two entries, one local header
  uint64_t limit = directory_offset;
  if (same.second != sorted_offsets.end()) limit = std::min<uint64_t>(limit, *same.second);
  return data_end <= limit;
}

bool ZipArchiveReader::State::ReadCentralHeader() {
  central.resize(kCentralHeaderSize + kCentralReadAhead);
  size_t got = 0;
  if (!file.ReadAt(header_position + prefix, central.data(), central.size(), &got) ||
      got < kCentralHeaderSize)
    return false;
  const size_t whole = kCentralHeaderSize + Get16(central.data() + 28) + Get16(central.data() + 30);
  if (whole > got) {
    central.resize(whole);
    if (!file.ReadExactAt(header_position + prefix, central.data(), whole)) return false;
    got = whole;
  }
  central.resize(whole);
  return DecodeCentralHeader(central.data(), got, &header);
}

// A name flagged UTF-8 is UTF-8; an unflagged one is in the ANSI code page,
// unless an Info-ZIP Unicode Path block written for exactly these bytes
// gives it in UTF-8 (archivers that keep an ANSI name for older readers),
// or it comes from a Unix host and is UTF-8: Info-ZIP's zip 3.0 writes the
// names of a UTF-8 system as they are, with neither the flag nor the block.
ZipNameStatus ZipArchiveReader::State::DecodeName(wchar_t out[kZipNameLength]) const {
  const std::string raw(reinterpret_cast<const char*>(NameBytes()), header.name_length);
  std::wstring wide;
  bool valid = true;
  std::string unicode;
  const uint8_t host = static_cast<uint8_t>(header.version_made_by >> 8);
  if (header.flags & kFlagUtf8) {
    valid = DecodeUtf8(raw, &wide);
  } else if (FindUnicodePath(ExtraBytes(), header.extra_length, raw, &unicode)) {
    valid = DecodeUtf8(unicode, &wide);
  } else if ((host == kHostUnix || host == kHostDarwin) && DecodeUtf8(raw, &wide)) {
    // UTF-8 already, and ASCII names are the same either way.
  } else if (!raw.empty()) {
    const int length = static_cast<int>(raw.size());
    const int needed = platform::AnsiToWideChars(raw.data(), length, nullptr, 0);
    wide.clear();
    if (needed > 0) {
      wide.assign(static_cast<size_t>(needed), L'\0');
      const int made = platform::AnsiToWideChars(raw.data(), length, &wide[0], needed);
      wide.resize(static_cast<size_t>(std::max(made, 0)));
    }
  }
  ZipNameStatus status = valid ? ZipNameStatus::Ok : ZipNameStatus::InvalidUtf8;
  if (wide.size() > kNameChars) {
    wide.resize(kNameChars);
    if (valid) status = ZipNameStatus::Cut;
  }
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = L'\0';
  return status;
}

void ZipArchiveReader::State::GoToFirst() {
  current = 0;
  header_position = directory_offset;
  header_valid = ReadCentralHeader();
}

bool ZipArchiveReader::State::GoToNext() {
  if (!header_valid || static_cast<uint64_t>(current) + 1 >= entry_count) return false;
  header_position += kCentralHeaderSize + header.name_length + header.extra_length +
                     header.comment_length;
  ++current;
  header_valid = ReadCentralHeader();
  return true;
}

bool ZipArchiveReader::State::MoveTo(int32_t index) {
  if (index < current) GoToFirst();
  while (current < index) {
    if (!GoToNext()) return false;
  }
  return header_valid;
}

bool ZipArchiveReader::State::CheckLocalHeader(LocalLayout* layout) {
  if (local_index == current) {
    *layout = local;
    return true;
  }
  local_index = -1;
  local_length = 0;
  unsigned char* b = local_bytes;
  const uint64_t offset = header.local_header_offset;
  size_t got = 0;
  if (offset > UINT64_MAX - prefix ||
      !file.ReadAt(offset + prefix, b, sizeof(local_bytes), &got) || got < kLocalHeaderSize)
    return false;
  if (memcmp(b, kLocalSignature, 4) != 0) return false;
  uint16_t flags = Get16(b + 6);
  uint16_t method = Get16(b + 8);
  uint32_t crc = Get32(b + 14);
  uint64_t compressed = Get32(b + 18);
  uint64_t uncompressed = Get32(b + 22);
  uint16_t name_length = Get16(b + 26);
  uint16_t extra_length = Get16(b + 28);
  if (method != header.method || (method != kMethodStored && method != kMethodDeflated))
    return false;
  if (name_length != header.name_length) return false;
  // The local name must be the central one, byte for byte, whatever either
  // decodes to.
  const size_t variable = size_t{name_length} + extra_length;
  std::vector<unsigned char> read_more;
  const unsigned char* name = b + kLocalHeaderSize;
  if (got < kLocalHeaderSize + variable) {
    read_more.resize(variable);
    if (!file.ReadExactAt(offset + prefix + kLocalHeaderSize, read_more.data(), variable))
      return false;
    name = read_more.data();
  }
  if (memcmp(name, NameBytes(), name_length) != 0) return false;
  if (!(flags & kFlagDataDescriptor) &&
      (!ApplyZip64Block(name + name_length, extra_length, &uncompressed, &compressed, nullptr) ||
       crc != header.crc32 || compressed != header.compressed_size ||
       uncompressed != header.uncompressed_size))
    return false;
  // An entry the opening pass did not reach has no known extent.
  if (static_cast<size_t>(current) >= local_offsets.size() ||
      local_offsets[static_cast<size_t>(current)] != offset)
    return false;
  layout->extra_position = offset + kLocalHeaderSize + name_length;
  layout->extra_length = extra_length;
  layout->data_position = layout->extra_position + extra_length;
  if (header.compressed_size > UINT64_MAX - layout->data_position ||
      !DataFits(header.local_header_offset, layout->data_position + header.compressed_size))
    return false;
  local = *layout;
  local_length = got;
  local_index = current;
  return true;
}

bool ZipArchiveReader::State::OpenData() {
  EndEntry();
  if (!header_valid) return false;
  LocalLayout layout;
  if (!CheckLocalHeader(&layout)) return false;
  EntrySection section(&file, layout.data_position + prefix, header.compressed_size);
  entry.reset(new (std::nothrow) EntryReader(header.method, section, header.uncompressed_size,
                                             header.crc32));
  return entry != nullptr;
}

bool ZipArchiveReader::State::EndEntry() {
  if (!entry) return false;
  bool crc_error = entry->CrcMismatch();
  entry.reset();
  return crc_error;
}

ZipArchiveReader::ZipArchiveReader() = default;

ZipArchiveReader::~ZipArchiveReader() { Close(); }

uint64_t ZipArchiveReader::prefix_length() const { return state_ ? state_->prefix : 0; }

uint64_t ZipArchiveReader::declared_size() const { return state_ ? state_->declared_size : 0; }

ZipResult ZipArchiveReader::Open(const wchar_t* path) {
  Close();
  if (path == nullptr) return ZipResult::CannotOpen;
  std::unique_ptr<State> s(new (std::nothrow) State);
  if (!s) return ZipResult::NoMemory;
  if (!s->file.Open(path)) return ZipResult::CannotOpen;
  return OpenArchive(std::move(s));
}

ZipResult ZipArchiveReader::Open(const platform::File& file) {
  Close();
  std::unique_ptr<State> s(new (std::nothrow) State);
  if (!s) return ZipResult::NoMemory;
  if (!s->file.Borrow(file)) return ZipResult::CannotOpen;
  return OpenArchive(std::move(s));
}

ZipResult ZipArchiveReader::OpenArchive(std::unique_ptr<State> s) {
  uint64_t end = 0;
  if (!s->FindEndRecord(&end)) return ZipResult::IoError;
  DirectoryRecord record;
  uint64_t directory_end_position = 0;
  ZipResult read = s->ReadDirectoryRecord(end, &record, &directory_end_position);
  if (read != ZipResult::Ok) return read;
  if (record.entries_here != record.entries_total || record.this_disk != 0 ||
      record.directory_disk != 0 || record.entries_here > kMostEntries)
    return ZipResult::BadArchive;
  if (record.directory_offset > UINT64_MAX - record.directory_size) return ZipResult::BadArchive;
  const uint64_t directory_end = record.directory_offset + record.directory_size;
  if (directory_end_position < directory_end) return ZipResult::BadArchive;
  s->directory_size = record.directory_size;
  s->directory_offset = record.directory_offset;
  s->prefix = directory_end_position - directory_end;
  s->entry_count = record.entries_here;
  s->ScanDirectory();
  s->GoToFirst();  // an unreadable first entry only makes the entries unreachable
  state_ = std::move(s);
  return ZipResult::Ok;
}

ZipResult ZipArchiveReader::GetEntryName(int32_t index, wchar_t name[kZipNameLength]) {
  if (!state_ || name == nullptr) return ZipResult::BadArgument;
  State& s = *state_;
  if (index < 0 || static_cast<uint64_t>(index) >= s.entry_count) return ZipResult::BadArgument;
  s.EndEntry();
  if (!s.MoveTo(index)) return ZipResult::Corrupt;
  s.DecodeName(name);
  return ZipResult::Ok;
}

ZipResult ZipArchiveReader::GetEntryInfo(int32_t index, ZipEntryInfo* out) {
  if (!state_ || out == nullptr) return ZipResult::BadArgument;
  State& s = *state_;
  if (index < -1 || (index >= 0 && static_cast<uint64_t>(index) >= s.entry_count))
    return ZipResult::BadArgument;
  s.EndEntry();
  if (index >= 0 && index == s.cached_index) {
    *out = s.cached;
    return ZipResult::Ok;
  }
  if (index == -1) {
    memset(out, 0, sizeof(*out));
    out->index = static_cast<int32_t>(s.entry_count);
    return ZipResult::Ok;
  }
  if (!s.MoveTo(index)) return ZipResult::Corrupt;
  // The cursor's header was read when the cursor reached the entry; the
  // archive has not changed since.
  LocalLayout layout;
  if (!s.CheckLocalHeader(&layout)) return ZipResult::Corrupt;
  std::unique_ptr<unsigned char[]> extra;
  if (layout.extra_length > 0) {
    extra.reset(new (std::nothrow) unsigned char[layout.extra_length]);
    if (!extra) return ZipResult::NoMemory;
    size_t behind = static_cast<size_t>(layout.extra_position - s.header.local_header_offset);
    if (s.local_length >= behind + layout.extra_length) {
      memcpy(extra.get(), s.local_bytes + behind, layout.extra_length);
    } else if (!s.file.ReadExactAt(layout.extra_position + s.prefix, extra.get(),
                                   layout.extra_length)) {
      return ZipResult::ReadFailed;
    }
  }

  ZipEntryInfo info;
  memset(&info, 0, sizeof(info));
  info.index = index;
  info.name_status = s.DecodeName(info.name);
  info.attributes = MapExternalAttributes(s.header.external_attributes);
  info.compressed_size = s.header.compressed_size;
  info.uncompressed_size = s.header.uncompressed_size;
  // DOS times are local times by convention; they are applied as UTC. A date
  // that names no real moment leaves the times at 0, which keeps the
  // extracted file's own times.
  uint64_t dos_time = 0;
  if (!platform::DosDateTimeToFiletime(static_cast<uint16_t>(s.header.dos_date_time >> 16),
                             static_cast<uint16_t>(s.header.dos_date_time & 0xFFFF), &dos_time))
    dos_time = 0;
  info.access_time = info.creation_time = info.write_time = dos_time;
  if (extra) ApplyExtendedTimestamp(extra.get(), layout.extra_length, &info);

  s.cached = info;
  s.cached_index = index;
  *out = info;
  return ZipResult::Ok;
}

ZipResult ZipArchiveReader::ExtractEntry(int32_t index, const wchar_t* destination) {
  return Extract(index, destination, nullptr, nullptr);
}

ZipResult ZipArchiveReader::ExtractEntry(int32_t index, const wchar_t* destination,
                                         DeferredCloser* closer) {
  return Extract(index, destination, closer, nullptr);
}

ZipResult ZipArchiveReader::ExtractEntryHeld(int32_t index, const wchar_t* destination,
                                             platform::File* held) {
  return Extract(index, destination, nullptr, held);
}

ZipResult ZipArchiveReader::ExtractEntryInto(int32_t index, platform::File* file) {
  if (file == nullptr || !file->IsOpen()) return ZipResult::BadArgument;
  ZipEntryInfo info;
  ZipResult result = Begin(index, &info);
  if (result != ZipResult::Ok) return result;
  DestinationFile destination;
  destination.Adopt(std::move(*file));
  const bool written = WriteData(info, &destination);
  *file = destination.Release();
  const bool crc_error = state_->EndEntry();
  return written && !crc_error ? ZipResult::Ok : ZipResult::WriteFailed;
}

ZipResult ZipArchiveReader::Begin(int32_t index, ZipEntryInfo* info) {
  if (!state_) return ZipResult::BadArgument;
  State& s = *state_;
  s.EndEntry();
  if (index < 0 || static_cast<uint64_t>(index) >= s.entry_count) return ZipResult::BadArgument;
  if (!s.MoveTo(index)) return ZipResult::Corrupt;
  return GetEntryInfo(index, info);
}

bool ZipArchiveReader::WriteData(const ZipEntryInfo& info, DestinationFile* file) {
  State& s = *state_;
  if (!s.OpenData()) return false;
  for (;;) {
    EntryReader& e = *s.entry;
    long n = e.Read(s.output, sizeof(s.output));
    if (n < 0) return false;
    // Data that ends before the declared size is a damaged entry, even
    // when the compressed stream itself ended cleanly.
    if (n == 0) {
      if (!e.DeclaredSizeReached() || e.HasDataPastDeclaredSize()) return false;
      break;
    }
    if (!file->Write(s.output, static_cast<size_t>(n))) return false;
  }
  if (file->IsDiskFile()) file->SetTimes(info.creation_time, info.access_time, info.write_time);
  return true;
}

ZipResult ZipArchiveReader::Extract(int32_t index, const wchar_t* destination,
                                    DeferredCloser* closer, platform::File* held) {
  if (destination == nullptr) return ZipResult::BadArgument;
  ZipEntryInfo info;
  ZipResult result = Begin(index, &info);
  if (result != ZipResult::Ok) return result;

  if (closer != nullptr) closer->WaitFor(destination);
  DestinationFile file;
  if (!file.Create(destination, info.attributes, held != nullptr)) return ZipResult::CannotOpen;
  const bool failed = !WriteData(info, &file);
  if (closer != nullptr && !(info.attributes & kAttributeReadOnly))
    closer->Post(file.Release(), destination);
  else if (held != nullptr)
    *held = file.Release();
  else
    file.Close();
  bool crc_error = state_->EndEntry();
  if (held != nullptr && (failed || crc_error)) held->Close();
  return failed || crc_error ? ZipResult::WriteFailed : ZipResult::Ok;
}

void ZipArchiveReader::Close() {
  if (!state_) return;
  state_->EndEntry();
  state_->file.Close();
  state_.reset();
}

}  // namespace package
