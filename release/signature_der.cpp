#include "release/signature_der.h"

#include <string.h>

namespace release {
namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr size_t kScalarLength = kRawSignatureLength / 2;

// Reads one INTEGER at *pos and writes it right-aligned into out[32].
bool ReadScalar(const unsigned char* p, size_t size, size_t* pos, unsigned char* out) {
  if (size - *pos < 2 || p[*pos] != kInteger) return false;
  size_t len = p[*pos + 1];
  *pos += 2;
  // Short form only: a P-256 scalar needs at most 33 bytes.
  if (len == 0 || len > kScalarLength + 1 || len > size - *pos) return false;
  const unsigned char* v = p + *pos;
  *pos += len;
  if (v[0] & 0x80) return false;  // negative
  if (v[0] == 0) {
    // A leading zero is allowed only to keep the next byte's top bit from
    // reading as a sign; zero itself is not a valid scalar.
    if (len == 1 || !(v[1] & 0x80)) return false;
    ++v;
    --len;
  }
  if (len > kScalarLength) return false;
  memset(out, 0, kScalarLength);
  memcpy(out + kScalarLength - len, v, len);
  return true;
}

// Half the order of P-256, rounded down.
const unsigned char kHalfOrder[kScalarLength] = {
    0x7f, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xde, 0x73, 0x7d, 0x56, 0xd3, 0x8b, 0xcf, 0x42, 0x79, 0xdc, 0xe5, 0x61, 0x7e, 0x31, 0x92, 0xa8};

}  // namespace

bool IsLowS(const unsigned char raw[kRawSignatureLength]) {
  return memcmp(raw + kScalarLength, kHalfOrder, kScalarLength) <= 0;
}

bool DerSignatureToRaw(const std::string& der, unsigned char raw[kRawSignatureLength]) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  const size_t size = der.size();
  if (size < 2 || p[0] != kSequence) return false;
  // The content is at most 70 bytes, so its length is a single short-form
  // byte, and it must reach exactly to the end.
  if (p[1] >= 0x80 || p[1] != size - 2) return false;
  unsigned char r[kScalarLength], s[kScalarLength];
  size_t pos = 2;
  if (!ReadScalar(p, size, &pos, r) || !ReadScalar(p, size, &pos, s) || pos != size) return false;
  memcpy(raw, r, kScalarLength);
  memcpy(raw + kScalarLength, s, kScalarLength);
  return true;
}

}  // namespace release
