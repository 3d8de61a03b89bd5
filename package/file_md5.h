// The MD5 digest of a whole file, as the update run compares it with the
// digest that the update manifest announces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/following_digest.h"
#include "package/md5.h"
#include "platform/file.h"

namespace package {

// Length of the digest text and of the buffer ComputeFileMd5 fills.
constexpr size_t kMd5TextLength = 32;
constexpr size_t kMd5TextBufferLength = kMd5TextLength + 1;

// Reads the whole file into one heap block (free it with free()). False for
// a file that cannot be opened, is empty, is 2 GiB or larger, cannot be held
// in memory or reads short; then nothing stays allocated or open.
bool ReadWholeFile(const wchar_t* path, unsigned char** data, size_t* size);

// Fills |out| (at least kMd5TextBufferLength wide characters) with the 32
// lower-case hexadecimal digits of the file's MD5 and a terminator. The file
// streams through a small buffer. False, with |out| left as it was, for a
// file that cannot be opened, is empty, is 2 GiB or larger or reads short.
bool ComputeFileMd5(const wchar_t* path, wchar_t* out);

// The same over a file the caller keeps open, read from its first byte: the
// update run opens the package once, locked against writers, and unpacks
// exactly the bytes whose digest it checked.
bool ComputeFileMd5(const platform::File& file, wchar_t* out);

// The same digest, hashed while the file downloads.
using FollowingMd5 = FollowingDigest<MD5Hash>;
// Once the file is written: what ComputeFileMd5(file, out) gives for a
// handle to the same file.
bool FinishFollowedMd5(FollowingMd5* md5, const platform::File& file, wchar_t* out);

}  // namespace package
