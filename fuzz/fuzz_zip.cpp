// Fuzzes the ZIP reader through its real file path: the input becomes an
// archive file; every entry's info is read and every entry is extracted into
// a scratch directory.
#include "fuzz/zip_fuzz_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zipfuzz::DriveReader(data, size);
  return 0;
}
