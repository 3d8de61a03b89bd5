#include "package/zip_records.h"

#include <string.h>
#include <zlib.h>

namespace package {
namespace {

const unsigned char kLocator64Signature[4] = {0x50, 0x4B, 0x06, 0x07};
const unsigned char kEndRecord64Signature[4] = {0x50, 0x4B, 0x06, 0x06};

constexpr wchar_t kReplacement = 0xFFFD;

void AppendCodePoint(uint32_t cp, std::wstring* out) {
  if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
    cp -= 0x10000;
    out->push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<wchar_t>(cp));
  }
}

}  // namespace

DirectoryRecord ParseEndRecord(const unsigned char* b) {
  DirectoryRecord r;
  r.this_disk = Get16(b);
  r.directory_disk = Get16(b + 2);
  r.entries_here = Get16(b + 4);
  r.entries_total = Get16(b + 6);
  r.directory_size = Get32(b + 8);
  r.directory_offset = Get32(b + 12);
  return r;
}

bool EndRecordDefersToZip64(const DirectoryRecord& end) {
  return end.this_disk == kZip64Mark16 || end.directory_disk == kZip64Mark16 ||
         end.entries_here == kZip64Mark16 || end.entries_total == kZip64Mark16 ||
         end.directory_size == kZip64Mark32 || end.directory_offset == kZip64Mark32;
}

bool ParseLocator64(const unsigned char* b, uint64_t* record_offset) {
  if (memcmp(b, kLocator64Signature, 4) != 0) return false;
  // A single-volume archive: the record is on disk 0 of 1 disk. Writers
  // differ on the count (0 or 1), never on the disk.
  if (Get32(b + 4) != 0 || Get32(b + 16) > 1) return false;
  *record_offset = Get64(b + 8);
  return true;
}

bool ParseEndRecord64(const unsigned char* b, size_t n, DirectoryRecord* out, uint64_t* length) {
  if (n < kEndRecord64Size || memcmp(b, kEndRecord64Signature, 4) != 0) return false;
  const uint64_t size = Get64(b + 4);  // of what follows this field
  if (size < kEndRecord64Size - 12 || size > n - 12) return false;
  out->this_disk = Get32(b + 16);
  out->directory_disk = Get32(b + 20);
  out->entries_here = Get64(b + 24);
  out->entries_total = Get64(b + 32);
  out->directory_size = Get64(b + 40);
  out->directory_offset = Get64(b + 48);
  *length = size + 12;
  return true;
}

bool Zip64AgreesWithEndRecord(const DirectoryRecord& end, const DirectoryRecord& r) {
  auto same16 = [](uint64_t narrow, uint64_t wide) {
    return narrow == kZip64Mark16 || narrow == wide;
  };
  auto same32 = [](uint64_t narrow, uint64_t wide) {
    return narrow == kZip64Mark32 || narrow == wide;
  };
  return same16(end.this_disk, r.this_disk) && same16(end.directory_disk, r.directory_disk) &&
         same16(end.entries_here, r.entries_here) && same16(end.entries_total, r.entries_total) &&
         same32(end.directory_size, r.directory_size) &&
         same32(end.directory_offset, r.directory_offset);
}

bool FindExtraBlock(const unsigned char* extra, size_t length, uint16_t id,
                    const unsigned char** data, size_t* size) {
  size_t at = 0;
  while (at + 4 <= length) {
    const uint16_t block_id = Get16(extra + at);
    const size_t block_size = Get16(extra + at + 2);
    if (at + 4 + block_size > length) return false;
    if (block_id == id) {
      *data = extra + at + 4;
      *size = block_size;
      return true;
    }
    at += 4 + block_size;
  }
  return false;
}

bool ApplyZip64Block(const unsigned char* extra, size_t length, uint64_t* uncompressed,
                     uint64_t* compressed, uint64_t* offset) {
  uint64_t* fields[3] = {uncompressed, compressed, offset};
  bool marked = false;
  for (uint64_t* field : fields) marked |= field != nullptr && *field == kZip64Mark32;
  if (!marked) return true;
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!FindExtraBlock(extra, length, kZip64ExtraId, &data, &size)) return false;
  size_t at = 0;
  for (uint64_t* field : fields) {
    if (field == nullptr || *field != kZip64Mark32) continue;
    if (at + 8 > size) return false;
    *field = Get64(data + at);
    at += 8;
  }
  return true;
}

bool FindUnicodePath(const unsigned char* extra, size_t length, const std::string& header_name,
                     std::string* utf8) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!FindExtraBlock(extra, length, kUnicodePathId, &data, &size) || size < 5 || data[0] != 1)
    return false;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header_name.data()),
                          static_cast<uInt>(header_name.size()));
  if (Get32(data + 1) != static_cast<uint32_t>(crc)) return false;
  utf8->assign(reinterpret_cast<const char*>(data + 5), size - 5);
  return true;
}

bool DecodeUtf8(const std::string& bytes, std::wstring* out) {
  out->clear();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  bool valid = true;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    const int extra =
        c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    size_t k = 1;
    uint32_t cp = extra <= 0 ? c : c & (0x3F >> extra);
    bool good = extra >= 0;
    for (; good && k <= static_cast<size_t>(extra); ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
        good = false;
        break;
      }
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (good && (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      good = false;
    if (!good) {
      valid = false;
      out->push_back(kReplacement);
      i += k > 1 ? k : 1;  // a bad lead byte, or up to the byte that broke the sequence
      continue;
    }
    AppendCodePoint(cp, out);
    i += k;
  }
  return valid;
}

}  // namespace package
