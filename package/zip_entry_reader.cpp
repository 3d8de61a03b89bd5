#include "package/zip_entry_reader.h"

#include <string.h>

#include <algorithm>

namespace package {

bool EntrySection::Read(unsigned char* data, size_t size, size_t* got) {
  size_t take = static_cast<size_t>(std::min<uint64_t>(size, left_));
  *got = 0;
  if (!file_->ReadExactAt(position_, data, take)) return false;
  position_ += take;
  left_ -= take;
  *got = take;
  return true;
}

EntryDecoder::EntryDecoder(uint16_t method, EntrySection section)
    : method_(method), section_(section) {
  if (method_ != kMethodDeflated) return;
  memset(&stream_, 0, sizeof(stream_));
  // Raw deflate data: a 32 KiB window, no zlib header or trailer. When this
  // fails the entry stays open and its first read fails.
  stream_ready_ = inflateInit2(&stream_, -15) == Z_OK;
}

EntryDecoder::~EntryDecoder() {
  if (stream_ready_) inflateEnd(&stream_);
}

long EntryDecoder::Produce(unsigned char* out, size_t n) {
  return method_ == kMethodDeflated ? ProduceDeflated(out, n) : ProduceStored(out, n);
}

long EntryDecoder::ProduceStored(unsigned char* out, size_t n) {
  // Stored bytes need no buffering: they are read straight into the output.
  size_t produced = 0;
  while (produced < n && section_.left() > 0) {
    size_t got = 0;
    if (!section_.Read(out + produced, n - produced, &got)) return -1;
    produced += got;
  }
  return static_cast<long>(produced);
}

long EntryDecoder::ProduceDeflated(unsigned char* out, size_t n) {
  size_t produced = 0;
  while (produced < n) {
    if (input_length_ == 0 && section_.left() > 0) {
      if (!section_.Read(input_, sizeof(input_), &input_length_)) return -1;
      input_start_ = 0;
    }
    if (!stream_ready_) return -1;
    if (stream_ended_) break;
    // One inflate call per round, also with no input left: the stream may
    // still hold output.
    stream_.next_in = input_ + input_start_;
    stream_.avail_in = static_cast<uInt>(input_length_);
    stream_.next_out = out + produced;
    stream_.avail_out = static_cast<uInt>(n - produced);
    uLong before = stream_.total_out;
    int rc = inflate(&stream_, Z_SYNC_FLUSH);
    produced += static_cast<size_t>(stream_.total_out - before);
    size_t consumed = input_length_ - stream_.avail_in;
    input_start_ += consumed;
    input_length_ -= consumed;
    if (rc == Z_STREAM_END) {
      stream_ended_ = true;
      break;
    }
    if (rc != Z_OK) return -1;
  }
  return static_cast<long>(produced);
}

void EntryCheck::Add(const unsigned char* data, size_t n) {
  if (n == 0) return;
  crc_ = static_cast<uint32_t>(crc32(crc_, data, static_cast<uInt>(n)));
  left_ -= n;
}

long EntryReader::Read(unsigned char* out, size_t n) {
  long got = decoder_.Produce(out, check_.Room(n));
  if (got > 0) check_.Add(out, static_cast<size_t>(got));
  return got;
}

bool EntryReader::HasDataPastDeclaredSize() {
  if (!DeclaredSizeReached()) return false;
  unsigned char probe[1];
  return decoder_.Produce(probe, 1) != 0;
}

}  // namespace package
