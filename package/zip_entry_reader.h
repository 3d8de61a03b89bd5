// One entry's data, read in three layers: the entry's section of the archive
// (its compressed bytes, read at their position and never past their end),
// the decoder of its method (stored bytes copied, deflated ones inflated),
// and the check of what came out against the central directory's size and
// CRC-32.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "package/zip_io.h"

namespace package {

// The compression methods read.
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

// The inflater's input buffer, and the output buffer of an extraction (the
// most one read of an entry hands out, and one write of the destination).
// Under Wine every ReadFile and WriteFile call costs several microseconds
// beside the copy: pieces of these sizes keep the calls to about one per
// 256 KiB written.
constexpr size_t kEntryInputSize = size_t{64} << 10;
constexpr size_t kEntryOutputSize = size_t{256} << 10;

class EntrySection {
 public:
  // |position| is a file position (the prefix already added).
  EntrySection(const ArchiveFile* file, uint64_t position, uint64_t size)
      : file_(file), position_(position), left_(size) {}
  uint64_t left() const { return left_; }
  // Reads the smaller of |size| and left() bytes; false on a short read.
  bool Read(unsigned char* data, size_t size, size_t* got);

 private:
  const ArchiveFile* file_;
  uint64_t position_;
  uint64_t left_;
};

// Stored or deflated data out of a section.
class EntryDecoder {
 public:
  EntryDecoder(uint16_t method, EntrySection section);
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Fills up to |n| bytes; fewer only at the end of the data. -1 for a
  // short read, a decompression error or an inflater that did not start.
  long Produce(unsigned char* out, size_t n);

 private:
  long ProduceStored(unsigned char* out, size_t n);
  long ProduceDeflated(unsigned char* out, size_t n);

  const uint16_t method_;
  EntrySection section_;
  // Deflated entries only.
  unsigned char input_[kEntryInputSize];
  size_t input_start_ = 0;
  size_t input_length_ = 0;
  z_stream stream_;
  bool stream_ready_ = false;
  bool stream_ended_ = false;
};

// What came out so far, against the declared size and CRC-32.
class EntryCheck {
 public:
  EntryCheck(uint64_t declared_size, uint32_t expected_crc)
      : left_(declared_size), expected_crc_(expected_crc) {}
  // The part of |n| bytes the declared size still allows.
  size_t Room(size_t n) const { return n < left_ ? n : static_cast<size_t>(left_); }
  void Add(const unsigned char* data, size_t n);
  uint64_t left() const { return left_; }
  // Only an entry produced to its declared size is compared: one left
  // early ends without a verdict.
  bool CrcMismatch() const { return left_ == 0 && crc_ != expected_crc_; }

 private:
  uint64_t left_;
  uint32_t crc_ = 0;
  const uint32_t expected_crc_;
};

class EntryReader {
 public:
  EntryReader(uint16_t method, EntrySection section, uint64_t declared_size, uint32_t crc)
      : decoder_(method, section), check_(declared_size, crc) {}

  // Up to |n| bytes, never past the declared size; 0 at the end, -1 on
  // failure.
  long Read(unsigned char* out, size_t n);
  bool DeclaredSizeReached() const { return check_.left() == 0; }
  // Once the declared size is out the data must be at its end: a stream
  // that still yields bytes means the central directory understates the
  // entry.
  bool HasDataPastDeclaredSize();
  bool CrcMismatch() const { return check_.CrcMismatch(); }

 private:
  EntryDecoder decoder_;
  EntryCheck check_;
};

}  // namespace package
