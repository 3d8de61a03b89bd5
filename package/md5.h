// MD5 (RFC 1321): start, add byte ranges of any size, finish into 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace package {

constexpr size_t kMD5Length = 16;

struct MD5Context {
  uint32_t state[4];
  uint64_t bit_count;
  unsigned char buffer[64];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, size_t length);
void MD5Final(unsigned char digest[kMD5Length], MD5Context* context);

// MD5 as an object, for code that takes any hash with Update.
class MD5Hash {
 public:
  MD5Hash() { MD5Init(&context_); }
  void Update(const void* data, size_t length) { MD5Update(&context_, data, length); }
  void Final(unsigned char digest[kMD5Length]) { MD5Final(digest, &context_); }

 private:
  MD5Context context_;
};

// The 32 lower-case hexadecimal digits of a digest, high nibble first.
std::string MD5DigestToBase16(const unsigned char digest[kMD5Length]);

}  // namespace package
