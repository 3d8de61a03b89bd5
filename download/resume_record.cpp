/*
 * Turns the blocks of a download into the byte record at the end of a partly loaded file, and
 * back. Encode writes it front to back, while reading starts from the end: Locate takes the
 * closing bytes and works out where the record begins and how many blocks it has, and Decode then
 * reads the blocks from there with that count. Both directions share the same byte helpers, so
 * neither struct padding nor the machine's byte order shows in the file. Nothing is kept between
 * calls, and the file access is left to the caller.
 */
#include "download/resume_record.h"

#include <string.h>

namespace resume_record {
namespace {

// Records already on disk end in these characters; with another text IsMarker would no longer
// recognise them.
const char kMarkerText[] = "56656C6D6F726961-86C36F73-2C25-4a7d-91EA-F5581018A42D";
static_assert(sizeof(kMarkerText) - 1 == kMarkerBytes / 2, "53 marker characters");

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutU64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t GetU32(const unsigned char* p) {
  // Only the top byte needs the cast: as a promoted int, a value of 128 or more shifted by 24
  // would run into the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t GetU64(const unsigned char* p) {
  return GetU32(p) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}

}  // namespace

bool IsMarker(const unsigned char* bytes) {
  unsigned char marker[kMarkerBytes];
  // Built by the same function that writes it, so writer and check cannot drift apart.
  WriteMarker(marker);
  return memcmp(bytes, marker, kMarkerBytes) == 0;
}

void WriteMarker(unsigned char* out) {
  for (size_t i = 0; i < kMarkerBytes / 2; ++i) {
    out[2 * i] = static_cast<unsigned char>(kMarkerText[i]);
    out[2 * i + 1] = 0;
  }
}

void EncodeBlock(const DownloadBlock& block, unsigned char* out) {
  PutU32(out, static_cast<uint32_t>(block.bClaimed));
  PutU32(out + 4, static_cast<uint32_t>(block.bActive));
  // The casts keep the bits, so a negative value comes back unchanged from DecodeBlock.
  PutU64(out + 8, static_cast<uint64_t>(block.iStart));
  PutU64(out + 16, static_cast<uint64_t>(block.iEnd));
  PutU64(out + 24, static_cast<uint64_t>(block.iReceived));
}

DownloadBlock DecodeBlock(const unsigned char* in) {
  DownloadBlock b;
  b.bClaimed = static_cast<int32_t>(GetU32(in));
  b.bActive = static_cast<int32_t>(GetU32(in + 4));
  b.iStart = static_cast<int64_t>(GetU64(in + 8));
  b.iEnd = static_cast<int64_t>(GetU64(in + 16));
  b.iReceived = static_cast<int64_t>(GetU64(in + 24));
  return b;
}

void Encode(DownloadBlock* const* blocks, size_t count, unsigned char* out) {
  PutU32(out, static_cast<uint32_t>(count));
  for (size_t k = 0; k < count; ++k) EncodeBlock(*blocks[k], out + 4 + kBlockBytes * k);
  // The length covers the count and the blocks, not itself or the marker: two blocks give 4 + 64 =
  // 68, in a record of 178 bytes.
  PutU32(out + 4 + kBlockBytes * count, static_cast<uint32_t>(4 + kBlockBytes * count));
  WriteMarker(out + 8 + kBlockBytes * count);
}

bool Locate(const unsigned char* tail110, uint64_t fileSize, uint64_t* recordStart,
            uint32_t* count) {
  // The size is tested first, so for a file too short for a tail the bytes are not looked at.
  if (fileSize < 4 + kMarkerBytes || !IsMarker(tail110 + 4)) return false;
  uint32_t length = GetU32(tail110);
  // The engine never writes a record with no block or with more than its
  // ten slots; anything else is damage, and the file counts as fresh.
  if (length < 4 + kBlockBytes || (length - 4) % kBlockBytes != 0) return false;
  uint32_t n = (length - 4) / kBlockBytes;
  if (n > static_cast<uint32_t>(kMaxSlots)) return false;
  // For two blocks 68 + 4 + 106 = 178, so in a file of 10178 bytes the record starts at 10000.
  uint64_t total = static_cast<uint64_t>(length) + 4 + kMarkerBytes;
  if (total > fileSize) return false;
  *recordStart = fileSize - total;
  *count = n;
  return true;
}

bool Decode(const unsigned char* record, uint32_t count, int64_t contentLength,
            DownloadBlock* out) {
  // The count in front and the length behind are separate fields; if they disagree, the record is
  // damaged.
  if (GetU32(record) != count) return false;
  for (uint32_t k = 0; k < count; ++k) {
    DownloadBlock b = DecodeBlock(record + 4 + kBlockBytes * k);
    // iEnd is the last byte of the block, so iStart == iEnd + 1 is an empty block and passes. A
    // block 100 to 199 may have at most 100 bytes received. The order matters: once iEnd is below
    // contentLength, iEnd + 1 cannot overflow.
    if (b.iStart < 0 || b.iReceived < 0 || b.iEnd >= contentLength || b.iStart > b.iEnd + 1 ||
        b.iReceived > b.iEnd - b.iStart + 1)
      return false;
    // Blocks are stored as they pass, so after a false return out may be partly filled and must
    // not be used.
    out[k] = b;
  }
  // Missing ranges that overlap would count bytes twice and let two
  // connections write the same place.
  for (uint32_t a = 0; a < count; ++a) {
    // A block from 100 with 40 bytes received is missing everything from 140 on; a complete one
    // starts past its end and is skipped.
    int64_t aStart = out[a].iStart + out[a].iReceived;
    if (aStart > out[a].iEnd) continue;
    for (uint32_t b = a + 1; b < count; ++b) {
      int64_t bStart = out[b].iStart + out[b].iReceived;
      if (bStart > out[b].iEnd) continue;
      // Both ends are inclusive: 140-199 and 200-299 only touch and pass, 140-199 and 190-299
      // share ten bytes and fail.
      if (aStart <= out[b].iEnd && bStart <= out[a].iEnd) return false;
    }
  }
  return true;
}

}  // namespace resume_record
