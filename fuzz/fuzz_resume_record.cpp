// The resume record reader on arbitrary file tails: it must never read
// outside what it is given, and a record it accepts must describe blocks
// inside the resource that encode back to the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "download/resume_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first 8 bytes give the resource size; the rest is the file.
  if (size < 8) return 0;
  int64_t content_length = 0;
  memcpy(&content_length, data, 8);
  const unsigned char* file = data + 8;
  const size_t file_size = size - 8;
  if (file_size < 110) return 0;

  uint64_t start = 0;
  uint32_t count = 0;
  if (!resume_record::Locate(file + file_size - 110, file_size, &start, &count)) return 0;
  if (count < 1 || count > 10 || start + 4 + 32ull * count + 110 != file_size) abort();

  DownloadBlock blocks[10];
  if (!resume_record::Decode(file + start, count, content_length, blocks)) return 0;
  DownloadBlock* pointers[10];
  for (uint32_t i = 0; i < count; ++i) {
    const DownloadBlock& b = blocks[i];
    if (b.iStart < 0 || b.iEnd >= content_length || b.iStart > b.iEnd + 1 || b.iReceived < 0 ||
        MissingBytes(b) < 0)
      abort();
    pointers[i] = &blocks[i];
  }
  std::vector<unsigned char> again(resume_record::kFrameBytes + 32 * count);
  resume_record::Encode(pointers, count, again.data());
  // What was read encodes back to the same count, offsets and sizes; the
  // claim flags are working state that the reader may clear.
  if (memcmp(again.data(), file + start, 4) != 0) abort();
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = 4 + 32 * i + 8;
    if (memcmp(again.data() + at, file + start + at, 24) != 0) abort();
  }
  return 0;
}
