/*
 * Packs the two machine facts into a 25-byte record and writes it as hex: the SID digest in bytes
 * 0 to 19, the serial in 20 to 23, the check byte last. GetMachineId reads the facts, has
 * ComputeMachineId build the text and caches it for later calls.
 */
#include "mid/machine_id.h"

#include "base/check.h"
#include "base/sha1.h"

namespace mid {
namespace {

struct Crc8Table {
  uint8_t entries[256];
  Crc8Table() {
    // Runs each byte value through eight shifts in advance, so Crc8 needs one lookup per byte;
    // entry 0x01 comes out as 0x07.
    for (int i = 0; i < 256; ++i) {
      uint8_t c = static_cast<uint8_t>(i);
      for (int bit = 0; bit < 8; ++bit)
        c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
      entries[i] = c;
    }
  }
};

// The SID text as UTF-16 little-endian code units; wide strings hold code
// points on POSIX, so characters beyond the BMP become surrogate pairs.
std::string Utf16LeBytes(const std::wstring& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  auto put = [&bytes](uint32_t unit) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>((unit >> 8) & 0xFF);
  };
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (sizeof(wchar_t) > 2 && c > 0xFFFF && c <= 0x10FFFF) {
      // U+1F600 leaves 0xF600 here, giving the units 0xD83D and 0xDE00.
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c & 0xFFFF);
    }
  }
  return bytes;
}

struct Cache {
  std::string id;
  bool filled = false;
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // lives until the process ends
  return *cache;
}

}  // namespace

uint8_t Crc8(const unsigned char* data, size_t length) {
  static const Crc8Table table;
  uint8_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = table.entries[crc ^ data[i]];
  return static_cast<uint8_t>(crc ^ 0x55);
}

bool ComputeMachineId(const std::wstring& sid_text, uint32_t volume_serial, std::string* out) {
  if (out == nullptr) return false;
  out->clear();
  unsigned char record[kMachineIdRecordLength] = {};
  if (!sid_text.empty()) {
    std::string digest = base::SHA1HashString(Utf16LeBytes(sid_text));
    QB_CHECK(digest.size() == base::kSHA1Length);
    for (size_t i = 0; i < base::kSHA1Length; ++i) record[i] = static_cast<unsigned char>(digest[i]);
  }
  record[20] = static_cast<unsigned char>(volume_serial >> 24);
  record[21] = static_cast<unsigned char>(volume_serial >> 16);
  record[22] = static_cast<unsigned char>(volume_serial >> 8);
  record[23] = static_cast<unsigned char>(volume_serial);
  // The check byte stays zero when both facts are missing; the CRC of 24 zero bytes is 0x55, which
  // would spoil the all-zero id.
  if (!sid_text.empty() || volume_serial != 0) record[24] = Crc8(record, 24);
  static const char kDigits[] = "0123456789ABCDEF";
  out->reserve(kMachineIdLength);
  for (unsigned char b : record) {
    *out += kDigits[b >> 4];
    *out += kDigits[b & 15];
  }
  return true;
}

bool GetMachineId(std::string* out) {
  if (out == nullptr) return false;
  Cache& cache = TheCache();
  if (cache.filled) {
    *out = cache.id;
    return true;
  }
  std::wstring sid = ReadComputerSid();
  uint32_t serial = 0;
  // A failed read counts as serial 0, so the SID alone can still give an id.
  if (!ReadSystemVolumeSerial(&serial)) serial = 0;
  if (!ComputeMachineId(sid, serial, out)) return false;
  // Stored even if a fact was missing, so the id cannot change while the process runs.
  cache.id = *out;
  cache.filled = true;
  return true;
}

}  // namespace mid
