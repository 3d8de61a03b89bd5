// Reader for ZIP archives on disk (single volume, stored or deflated entries,
// ZIP64 or not, optionally behind a leading stub). It reads the archive in
// place through positioned reads and holds only small fixed buffers.
#pragma once

#include <cstdint>
#include <memory>

#include "package/deferred_closer.h"
#include "package/zip_io.h"
#include "platform/file.h"

namespace package {

constexpr int kZipNameLength = 260;  // 259 characters and a terminator

// How far |name| is the entry's name.
enum class ZipNameStatus : uint8_t {
  Ok = 0,
  Cut,          // longer than 259 characters: cut there
  InvalidUtf8,  // flagged (or given by a Unicode Path block) as UTF-8 but
                // not UTF-8; U+FFFD stands for each bad sequence
};

struct ZipEntryInfo {
  int32_t index;  // the entry's position; for the count query, the entry count
  wchar_t name[kZipNameLength];
  ZipNameStatus name_status;
  uint32_t attributes;  // platform file attributes
  uint64_t access_time;  // FILETIME units (100 ns since 1601-01-01 UTC)
  uint64_t creation_time;
  uint64_t write_time;
  uint64_t compressed_size;  // from the central directory, ZIP64 values applied
  uint64_t uncompressed_size;
};

enum class ZipResult : int32_t {
  Ok = 0,
  CannotOpen = 0x200,   // archive or destination file cannot be opened
  NoMemory = 0x300,     // reader state or an extra field cannot be allocated
  WriteFailed = 0x400,  // reading, decompressing or writing an entry failed, or its CRC-32 differs
  Corrupt = 0x700,      // inconsistent headers, unsupported method, entry unreachable
  ReadFailed = 0x800,   // positioning failed or an extra field read short
  BadArgument = 0x10000,  // entry index out of range
  IoError = -1,         // opening: no end record, a failed read or positioning, no memory
  BadArchive = -103,    // opening: the end record contradicts itself
};

// Maps an entry's external attributes (MS-DOS attributes in the low half, a
// Unix mode in the high half) to platform file attributes.
uint32_t MapExternalAttributes(uint32_t external);

class ZipArchiveReader {
 public:
  ZipArchiveReader();
  ~ZipArchiveReader();
  ZipArchiveReader(const ZipArchiveReader&) = delete;
  ZipArchiveReader& operator=(const ZipArchiveReader&) = delete;

  // Opens the archive and puts the cursor on the first entry. On failure the
  // reader holds nothing.
  ZipResult Open(const wchar_t* path);
  // The same over a file the caller has open and keeps open until Close():
  // every read goes through that one handle.
  ZipResult Open(const platform::File& file);
  // Index -1 gives the entry count in |out->index|; 0 to count - 1 describe
  // that entry. A name flagged UTF-8 is read as UTF-8, an unflagged one in
  // the ANSI code page or from its Info-ZIP Unicode Path block.
  ZipResult GetEntryInfo(int32_t index, ZipEntryInfo* out);
  // Only the name from the central directory, for reporting an entry whose
  // info cannot be had (an unsupported method, a damaged local header).
  ZipResult GetEntryName(int32_t index, wchar_t name[kZipNameLength]);
  // Writes the content of file entry |index| into |destination|, replacing
  // it, with the entry's attributes and times. The destination's directory
  // must exist. The destination stays on disk whatever the result.
  ZipResult ExtractEntry(int32_t index, const wchar_t* destination);
  // The same, leaving the destination's closing to |closer| (read-only
  // files excepted, which are closed at once); a destination still closing
  // there from an earlier entry is waited for first.
  ZipResult ExtractEntry(int32_t index, const wchar_t* destination, DeferredCloser* closer);
  // The same, with the destination made by platform::File::CreateMovable
  // and left open in |*held| when the entry was written whole.
  ZipResult ExtractEntryHeld(int32_t index, const wchar_t* destination, platform::File* held);
  // The same into |file|, a new empty file the caller has open for writing
  // (made wherever and however it chose) and keeps open: the entry's data
  // and times, not its attributes.
  ZipResult ExtractEntryInto(int32_t index, platform::File* file);
  void Close();

  // Bytes that stand in front of the archive proper (0 while closed).
  uint64_t prefix_length() const;
  // The sum of the reachable entries' uncompressed sizes as the central
  // directory declares them; no entry is written past its declared size.
  uint64_t declared_size() const;

 private:
  struct State;
  // Reads the end record of the archive that |s| has open.
  ZipResult OpenArchive(std::unique_ptr<State> s);
  // The extraction behind the public ways: the file goes to |closer|, or to
  // |held| (made movable), or is closed here.
  ZipResult Extract(int32_t index, const wchar_t* destination, DeferredCloser* closer,
                    platform::File* held);
  // Moves to entry |index| and reads its info.
  ZipResult Begin(int32_t index, ZipEntryInfo* info);
  // Writes the data of the entry that Begin() reached into |file|, with its
  // times; true when all of it was written.
  bool WriteData(const ZipEntryInfo& info, DestinationFile* file);
  std::unique_ptr<State> state_;
};

}  // namespace package
