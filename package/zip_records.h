// The ZIP format's records and extra blocks as pure parsers over bytes: the
// end-of-central-directory record, its ZIP64 locator and record, the ZIP64
// extended-information block and the Info-ZIP Unicode Path block. No I/O,
// so tests and the fuzzer feed them memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace package {

inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t Get64(const unsigned char* p) { return Get32(p) | (uint64_t{Get32(p + 4)} << 32); }

constexpr size_t kEndRecordSize = 22;      // signature included, comment excluded
constexpr size_t kLocator64Size = 20;
constexpr size_t kEndRecord64Size = 56;    // without extensible data
constexpr uint32_t kZip64Mark32 = 0xFFFFFFFF;  // "the value is in the ZIP64 block"
constexpr uint16_t kZip64Mark16 = 0xFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kUnicodePathId = 0x7075;

// What the end record and, for ZIP64, its record say about the directory.
struct DirectoryRecord {
  uint32_t this_disk = 0;
  uint32_t directory_disk = 0;
  uint64_t entries_here = 0;
  uint64_t entries_total = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
};

// The 18 bytes behind the end record's signature.
DirectoryRecord ParseEndRecord(const unsigned char* fields);
// Whether any of the end record's values is the mark that sends the
// reader to the ZIP64 record.
bool EndRecordDefersToZip64(const DirectoryRecord& end);

// The locator (20 bytes, signature included): false without its signature
// or when it names another disk than the only one. |*record_offset| is where
// the ZIP64 end record starts, relative to the archive proper.
bool ParseLocator64(const unsigned char* b, uint64_t* record_offset);

// The ZIP64 end record at |b| (|n| bytes there): false without its
// signature or when its own size does not fit in |n|. |*length| gets its
// whole length, extensible data included.
bool ParseEndRecord64(const unsigned char* b, size_t n, DirectoryRecord* out, uint64_t* length);

// Whether the ZIP64 record agrees with the end record: each value the end
// record gives itself (not the ZIP64 mark) must be the same in both.
bool Zip64AgreesWithEndRecord(const DirectoryRecord& end, const DirectoryRecord& record64);

// The data of the first block |id| in an extra field; false when there is
// none or it runs past the field.
bool FindExtraBlock(const unsigned char* extra, size_t length, uint16_t id,
                    const unsigned char** data, size_t* size);

// The 64-bit values of a header's fields that hold the ZIP64 mark, from the
// ZIP64 block, in the format's order: uncompressed size, compressed size,
// local header offset (|offset| null for a local header, which has none).
// False when a marked field has no value there.
bool ApplyZip64Block(const unsigned char* extra, size_t length, uint64_t* uncompressed,
                     uint64_t* compressed, uint64_t* offset);

// The UTF-8 name of the Unicode Path block, when it is of version 1 and was
// written for |header_name| (its CRC-32 matches); false otherwise, and an
// archiver that renamed the entry without updating the block is ignored.
bool FindUnicodePath(const unsigned char* extra, size_t length, const std::string& header_name,
                     std::string* utf8);

// Strict UTF-8: false for an overlong form, a surrogate, a value past
// U+10FFFF or a cut sequence. |*out| gets the text (UTF-16 where wchar_t
// has 16 bits), with U+FFFD for each bad sequence, for reporting.
bool DecodeUtf8(const std::string& bytes, std::wstring* out);

}  // namespace package
