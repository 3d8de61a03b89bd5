#include "package/zip_reader.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "package/zip_entry_reader.h"
#include "platform/codepage.h"
#include "platform/filetime.h"

namespace package {
namespace {

constexpr uint32_t kEndSearchSpan = 65535;
constexpr size_t kEndSearchStep = 1024;
constexpr size_t kEndRecordFields = 18;    // behind the 4-byte signature
constexpr size_t kCentralHeaderSize = 46;  // fixed part, signature included
constexpr size_t kLocalHeaderSize = 30;
constexpr int kNameBytes = kZipNameLength - 1;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kExtendedTimestampId = 0x5455;  // "UT"
constexpr size_t kLocalReadAhead = 1024;
constexpr size_t kDirectoryWindow = 65536;
constexpr size_t kNameCompareStep = 256;

const unsigned char kEndSignature[4] = {0x50, 0x4B, 0x05, 0x06};
const unsigned char kCentralSignature[4] = {0x50, 0x4B, 0x01, 0x02};
const unsigned char kLocalSignature[4] = {0x50, 0x4B, 0x03, 0x04};

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

struct CentralHeader {
  uint16_t version_made_by;
  uint16_t version_needed;
  uint16_t flags;
  uint16_t method;
  uint32_t dos_date_time;  // time in the low half, date in the high half
  uint32_t crc32;
  uint32_t compressed_size;
  uint32_t uncompressed_size;
  uint16_t name_length;
  uint16_t extra_length;
  uint16_t comment_length;
  uint16_t disk_start;
  uint16_t internal_attributes;
  uint32_t external_attributes;
  uint32_t local_header_offset;
};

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
  uint32_t entry_count = 0;
  uint32_t directory_size = 0;
  uint32_t directory_offset = 0;
  uint32_t end_position = 0;
  uint32_t prefix = 0;

  // The cursor.
  int32_t current = 0;
  uint64_t header_position = 0;  // archive-relative
  bool header_valid = false;
  CentralHeader header = {};
  // The header is read together with the bytes behind it, which normally
  // hold the whole name: one read per entry instead of two.
  unsigned char central[kCentralHeaderSize + kNameBytes];
  size_t central_length = 0;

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
  std::vector<uint32_t> local_offsets;
  std::vector<uint32_t> sorted_offsets;
  uint64_t declared_size = 0;  // sum of the reachable entries' uncompressed sizes

  bool FindEndRecord(uint32_t* position);
  void ScanDirectory();
  bool DataFits(uint32_t local_offset, uint64_t data_end) const;
  bool SameNameBytes(uint64_t local_name_position, const unsigned char* local_buffered,
                     size_t local_buffered_length);
  bool ReadCentralHeader();
  bool ReadName(char name[kZipNameLength]);
  void GoToFirst();
  bool GoToNext();
  bool MoveTo(int32_t index);
  bool CheckLocalHeader(LocalLayout* layout);
  bool OpenData();
  bool EndEntry();  // true when the entry ended with a CRC error
};

bool ZipArchiveReader::State::FindEndRecord(uint32_t* position) {
  uint32_t size = 0;
  if (!file.GetSize(&size)) return false;
  uint32_t span = std::min(size, kEndSearchSpan);
  unsigned char window[kEndSearchStep + 4];
  uint32_t distance = 4;
  while (distance < span) {
    distance = std::min<uint32_t>(distance + kEndSearchStep, span);
    uint32_t start = size - distance;
    size_t want = std::min<size_t>(sizeof(window), distance);
    if (!file.ReadExactAt(start, window, want)) return false;
    // Windows overlap by 4 bytes, so a signature across a border is seen;
    // scanning downwards makes the signature nearest the end win.
    for (size_t i = want - 4 + 1; i-- > 0;) {
      if (memcmp(window + i, kEndSignature, 4) != 0) continue;
      if (start + i == 0) continue;  // a hit at position 0 does not count
      *position = static_cast<uint32_t>(start + i);
      return true;
    }
  }
  return false;
}

void ZipArchiveReader::State::ScanDirectory() {
  // Every central header takes at least its fixed part, so the directory's
  // size bounds how many there can be, whatever the end record claims.
  size_t most = std::min<size_t>(entry_count, directory_size / kCentralHeaderSize);
  local_offsets.reserve(most);
  std::vector<unsigned char> window(kDirectoryWindow);
  uint64_t window_start = 0;
  size_t window_length = 0;
  uint64_t position = directory_offset;
  for (size_t i = 0; i < most; ++i) {
    if (position < window_start || position + kCentralHeaderSize > window_start + window_length) {
      window_start = position;
      if (!file.ReadAt(position + prefix, window.data(), window.size(), &window_length)) break;
      if (window_length < kCentralHeaderSize) break;
    }
    const unsigned char* b = window.data() + (position - window_start);
    if (memcmp(b, kCentralSignature, 4) != 0) break;
    local_offsets.push_back(Get32(b + 42));
    declared_size += Get32(b + 24);
    position += kCentralHeaderSize + Get16(b + 28) + Get16(b + 30) + Get16(b + 32);
  }
  sorted_offsets = local_offsets;
  std::sort(sorted_offsets.begin(), sorted_offsets.end());
}

bool ZipArchiveReader::State::DataFits(uint32_t local_offset, uint64_t data_end) const {
  auto same = std::equal_range(sorted_offsets.begin(), sorted_offsets.end(), local_offset);
  if (same.second - same.first != 1) return false;  // two entries, one local header
  uint64_t limit = directory_offset;
  if (same.second != sorted_offsets.end()) limit = std::min<uint64_t>(limit, *same.second);
  return data_end <= limit;
}

// The local header's name must be the central header's, byte for byte; the
// two are compared from what was read already where it holds them.
bool ZipArchiveReader::State::SameNameBytes(uint64_t local_name_position,
                                            const unsigned char* local_buffered,
                                            size_t local_buffered_length) {
  size_t length = header.name_length;
  if (local_buffered_length >= length && central_length >= kCentralHeaderSize + length)
    return memcmp(local_buffered, central + kCentralHeaderSize, length) == 0;
  unsigned char a[kNameCompareStep], b[kNameCompareStep];
  uint64_t central_name_position = header_position + prefix + kCentralHeaderSize;
  for (size_t at = 0; at < length; at += kNameCompareStep) {
    size_t n = std::min(kNameCompareStep, length - at);
    if (!file.ReadExactAt(local_name_position + at, a, n) ||
        !file.ReadExactAt(central_name_position + at, b, n) || memcmp(a, b, n) != 0)
      return false;
  }
  return true;
}

bool ZipArchiveReader::State::ReadCentralHeader() {
  central_length = 0;
  size_t got = 0;
  if (!file.ReadAt(header_position + prefix, central, sizeof(central), &got) ||
      got < kCentralHeaderSize)
    return false;
  central_length = got;
  const unsigned char* b = central;
  if (memcmp(b, kCentralSignature, 4) != 0) return false;
  CentralHeader& h = header;
  h.version_made_by = Get16(b + 4);
  h.version_needed = Get16(b + 6);
  h.flags = Get16(b + 8);
  h.method = Get16(b + 10);
  h.dos_date_time = Get32(b + 12);
  h.crc32 = Get32(b + 16);
  h.compressed_size = Get32(b + 20);
  h.uncompressed_size = Get32(b + 24);
  h.name_length = Get16(b + 28);
  h.extra_length = Get16(b + 30);
  h.comment_length = Get16(b + 32);
  h.disk_start = Get16(b + 34);
  h.internal_attributes = Get16(b + 36);
  h.external_attributes = Get32(b + 38);
  h.local_header_offset = Get32(b + 42);
  return true;
}

bool ZipArchiveReader::State::ReadName(char name[kZipNameLength]) {
  size_t length = std::min<size_t>(header.name_length, kNameBytes);
  name[0] = '\0';
  if (central_length >= kCentralHeaderSize + length) {
    memcpy(name, central + kCentralHeaderSize, length);
  } else if (length > 0 &&
             !file.ReadExactAt(header_position + prefix + kCentralHeaderSize, name, length)) {
    return false;
  }
  name[length] = '\0';
  return true;
}

void ZipArchiveReader::State::GoToFirst() {
  current = 0;
  header_position = directory_offset;
  header_valid = ReadCentralHeader();
}

bool ZipArchiveReader::State::GoToNext() {
  if (!header_valid || static_cast<uint32_t>(current) + 1 >= entry_count) return false;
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
  uint64_t offset = header.local_header_offset;
  size_t got = 0;
  if (!file.ReadAt(offset + prefix, b, sizeof(local_bytes), &got) || got < kLocalHeaderSize)
    return false;
  if (memcmp(b, kLocalSignature, 4) != 0) return false;
  uint16_t flags = Get16(b + 6);
  uint16_t method = Get16(b + 8);
  uint32_t crc = Get32(b + 14);
  uint32_t compressed = Get32(b + 18);
  uint32_t uncompressed = Get32(b + 22);
  uint16_t name_length = Get16(b + 26);
  uint16_t extra_length = Get16(b + 28);
  if (method != header.method || (method != kMethodStored && method != kMethodDeflated))
    return false;
  if (!(flags & kFlagDataDescriptor) &&
      (crc != header.crc32 || compressed != header.compressed_size ||
       uncompressed != header.uncompressed_size))
    return false;
  if (name_length != header.name_length) return false;
  size_t buffered_name = got - kLocalHeaderSize;
  if (!SameNameBytes(offset + prefix + kLocalHeaderSize, b + kLocalHeaderSize, buffered_name))
    return false;
  // An entry the opening pass did not reach has no known extent.
  if (static_cast<size_t>(current) >= local_offsets.size() ||
      local_offsets[static_cast<size_t>(current)] != offset)
    return false;
  layout->extra_position = offset + kLocalHeaderSize + name_length;
  layout->extra_length = extra_length;
  layout->data_position = layout->extra_position + extra_length;
  if (!DataFits(header.local_header_offset, layout->data_position + header.compressed_size))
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

uint32_t ZipArchiveReader::prefix_length() const { return state_ ? state_->prefix : 0; }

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
  uint32_t end = 0;
  if (!s->FindEndRecord(&end)) return ZipResult::IoError;
  unsigned char b[kEndRecordFields];
  if (!s->file.ReadExactAt(uint64_t{end} + 4, b, sizeof(b))) return ZipResult::IoError;
  uint16_t this_disk = Get16(b);
  uint16_t directory_disk = Get16(b + 2);
  uint16_t entries_here = Get16(b + 4);
  uint16_t entries_total = Get16(b + 6);
  s->directory_size = Get32(b + 8);
  s->directory_offset = Get32(b + 12);
  if (entries_here != entries_total || this_disk != 0 || directory_disk != 0)
    return ZipResult::BadArchive;
  uint64_t directory_end = uint64_t{s->directory_offset} + s->directory_size;
  if (end < directory_end) return ZipResult::BadArchive;
  s->end_position = end;
  s->prefix = static_cast<uint32_t>(end - directory_end);
  s->entry_count = entries_here;
  s->ScanDirectory();
  s->GoToFirst();  // an unreadable first entry only makes the entries unreachable
  state_ = std::move(s);
  return ZipResult::Ok;
}

namespace {

// The entry name in the ANSI code page as UTF-16, cut to 259 characters.
void NameToWide(const char* name, wchar_t out[kZipNameLength]) {
  out[0] = L'\0';
  int name_length = static_cast<int>(strlen(name));
  if (name_length == 0) return;
  int needed = platform::AnsiToWideChars(name, name_length, nullptr, 0);
  if (needed <= 0) return;
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  int made = platform::AnsiToWideChars(name, name_length, &wide[0], needed);
  wide.resize(static_cast<size_t>(std::max(made, 0)));
  if (wide.size() > static_cast<size_t>(kNameBytes)) wide.resize(kNameBytes);
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = L'\0';
}

}  // namespace

ZipResult ZipArchiveReader::GetEntryName(int32_t index, wchar_t name[kZipNameLength]) {
  if (!state_ || name == nullptr) return ZipResult::BadArgument;
  State& s = *state_;
  if (index < 0 || static_cast<uint32_t>(index) >= s.entry_count) return ZipResult::BadArgument;
  s.EndEntry();
  char narrow[kZipNameLength];
  if (!s.MoveTo(index) || !s.ReadName(narrow)) return ZipResult::Corrupt;
  NameToWide(narrow, name);
  return ZipResult::Ok;
}

ZipResult ZipArchiveReader::GetEntryInfo(int32_t index, ZipEntryInfo* out) {
  if (!state_ || out == nullptr) return ZipResult::BadArgument;
  State& s = *state_;
  if (index < -1 || (index >= 0 && static_cast<uint32_t>(index) >= s.entry_count))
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
  char name[kZipNameLength];
  if (!s.ReadName(name)) return ZipResult::Corrupt;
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
  NameToWide(name, info.name);
  info.attributes = MapExternalAttributes(s.header.external_attributes);
  info.compressed_size = static_cast<int32_t>(s.header.compressed_size);
  info.uncompressed_size = static_cast<int32_t>(s.header.uncompressed_size);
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

ZipResult ZipArchiveReader::Extract(int32_t index, const wchar_t* destination,
                                    DeferredCloser* closer, platform::File* held) {
  if (!state_ || destination == nullptr) return ZipResult::BadArgument;
  State& s = *state_;
  s.EndEntry();
  if (index < 0 || static_cast<uint32_t>(index) >= s.entry_count) return ZipResult::BadArgument;
  if (!s.MoveTo(index)) return ZipResult::Corrupt;
  ZipEntryInfo info;
  ZipResult result = GetEntryInfo(index, &info);
  if (result != ZipResult::Ok) return result;

  if (closer != nullptr) closer->WaitFor(destination);
  DestinationFile file;
  if (!file.Create(destination, info.attributes, held != nullptr)) return ZipResult::CannotOpen;
  bool failed = !s.OpenData();
  while (!failed) {
    EntryReader& e = *s.entry;
    long n = e.Read(s.output, sizeof(s.output));
    if (n < 0) {
      failed = true;
    } else if (n == 0) {
      // Data that ends before the declared size is a damaged entry, even
      // when the compressed stream itself ended cleanly.
      if (!e.DeclaredSizeReached() || e.HasDataPastDeclaredSize()) failed = true;
      break;
    } else if (!file.Write(s.output, static_cast<size_t>(n))) {
      failed = true;
    }
  }
  if (!failed && file.IsDiskFile())
    file.SetTimes(info.creation_time, info.access_time, info.write_time);
  if (closer != nullptr && !(info.attributes & kAttributeReadOnly))
    closer->Post(file.Release(), destination);
  else if (held != nullptr)
    *held = file.Release();
  else
    file.Close();
  bool crc_error = s.EndEntry();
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
