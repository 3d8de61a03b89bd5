// The resume record at the end of a partly downloaded file:
//   n (u32) | n blocks of 32 bytes | L = 4 + 32n (u32) | 106-byte marker
// all little-endian; the marker is 53 UTF-16LE characters.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "download/connection.h"

namespace resume_record {

constexpr size_t kMarkerBytes = 106;
constexpr size_t kBlockBytes = 32;
// Bytes of a record around its blocks: n, L and the marker.
constexpr size_t kFrameBytes = 4 + 4 + kMarkerBytes;

// True when the 106 bytes are the marker.
bool IsMarker(const unsigned char* bytes);
void WriteMarker(unsigned char* out);

void EncodeBlock(const DownloadBlock& block, unsigned char* out);
DownloadBlock DecodeBlock(const unsigned char* in);

// Serialises the blocks into out (size: kFrameBytes + 32 * count).
void Encode(DownloadBlock* const* blocks, size_t count, unsigned char* out);

// Where a record sits in a file of fileSize bytes whose last 110 bytes are
// given (L then the marker): false when there is no marker, or L is not
// 4 + 32n for 1..10 blocks, or the record would start before the file.
bool Locate(const unsigned char* tail110, uint64_t fileSize, uint64_t* recordStart,
            uint32_t* count);

// Reads the blocks of a located record (bytes from its start, 4 + 32n long)
// and checks them against a resource of contentLength bytes: n must match
// L, every block must lie inside the resource with its received bytes
// inside the block, and the missing ranges must not overlap.
bool Decode(const unsigned char* record, uint32_t count, int64_t contentLength,
            DownloadBlock* out);

}  // namespace resume_record
