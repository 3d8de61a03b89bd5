// SHA-256 (FIPS 180-4), for checking signed release packages. Blocks go
// through the processor's SHA extensions when it has them (x86 SHA-NI) and
// through portable code otherwise; both give the same digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

constexpr size_t kSHA256Length = 32;  // bytes of a SHA-256 digest

class SHA256 {
 public:
  enum class Engine {
    kFastest,   // the SHA extensions when present, else portable
    kPortable,  // portable code only (tests compare the two)
  };

  explicit SHA256(Engine engine = Engine::kFastest);

  void Update(const void* data, size_t len);
  // Writes the digest; the object must not be used afterwards.
  void Final(unsigned char hash[kSHA256Length]);

  // True when kFastest uses the processor's SHA extensions.
  static bool HasCpuExtensions();

 private:
  using BlockFunction = void (*)(uint32_t* state, const unsigned char* blocks, size_t count);
  BlockFunction process_;
  uint32_t state_[8];
  uint64_t total_ = 0;
  unsigned char block_[64];
  size_t used_ = 0;
};

// The digest of |data| in one call.
void SHA256HashBytes(const void* data, size_t len, unsigned char hash[kSHA256Length]);

// The 64 lower-case hexadecimal digits of a digest, high nibble first.
std::string SHA256DigestToHex(const unsigned char hash[kSHA256Length]);

}  // namespace base
