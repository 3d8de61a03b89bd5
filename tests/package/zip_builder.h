// Builds ZIP archives byte by byte, so that tests can make exactly the
// damage they need in otherwise valid archives.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testzip {

// Turns a list of entry descriptions into the bytes of a ZIP archive, computing sizes, CRCs and
// offsets unless an override replaces them. Build is the way through: for each Entry it appends a
// local header, name, extra field and data to one string and a central header to another, then
// joins both with the end record. An override changes just the header field it stands for, so the
// rest of the archive stays consistent around the damage.
struct Entry {
  std::string name;
  std::string content;
  uint16_t method = 8;  // 0 stored, 8 deflated, anything else as given
  uint32_t external = 0x81A40000;  // Unix regular file, rw-r--r--
  // The date sits in the high half: 0x5A6F is year 45 after 1980, month 3, day 15; 0x6000 is hour
  // 12 with minutes and seconds 0.
  uint32_t dos_date_time = (uint32_t{0x5A6F} << 16) | 0x6000;  // 2025-03-15 12:00:00
  std::string local_extra;
  bool data_descriptor = false;  // zero CRC and sizes locally, bit 3 set
  // Overrides for damage; -1 keeps the computed value.
  int64_t central_crc = -1;
  int64_t central_compressed = -1;
  int64_t central_uncompressed = -1;
  // Has no effect together with data_descriptor, which writes 0 in its place.
  int64_t local_crc = -1;
  int64_t local_method = -1;
  int64_t local_name_length = -1;
  // The length field still counts name unless local_name_length is set, so a replacement of
  // another length also shifts what a reader takes for the extra field.
  std::string local_name;  // when not empty, the local header's name bytes
  // The compressed size follows these bytes, while CRC and uncompressed size still come from
  // content.
  std::string raw_data;  // when not empty, the data bytes as written
  bool bad_central_signature = false;
};

// Low byte first, as ZIP wants; higher bits are dropped, so a length of 65536 would be written as
// 0.
inline void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

inline std::string RawDeflate(const std::string& data) {
  z_stream z = {};
  // Negative window bits make zlib leave out its own header and trailer, since a ZIP entry holds
  // the bare deflate stream.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets the single Z_FINISH call below complete the stream.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// An extra-field block.
inline std::string ExtraBlock(uint16_t id, const std::string& data) {
  std::string s;
  Put16(&s, id);
  Put16(&s, static_cast<uint32_t>(data.size()));
  return s + data;
}

// An extended-timestamp ("UT") block with the given flags and times.
inline std::string Timestamp(uint8_t flags, const std::vector<int32_t>& times) {
  // The flags are not matched against the number of times, so a caller can declare times that are
  // absent.
  std::string d(1, static_cast<char>(flags));
  for (int32_t t : times) Put32(&d, static_cast<uint32_t>(t));
  return ExtraBlock(0x5455, d);
}

struct Archive {
  std::vector<Entry> entries;
  std::string stub;     // bytes in front of the archive proper
  std::string comment;  // end-record comment
  int64_t entries_here = -1, entries_total = -1, disk = 0, directory_disk = 0;
  int64_t directory_offset_delta = 0;

  std::string Build() const {
    std::string body, directory;
    for (const Entry& e : entries) {
      std::string data = e.raw_data;
      if (data.empty()) data = e.method == 8 ? RawDeflate(e.content) : e.content;
      uint32_t crc = Crc(e.content);
      // Taken before the local header is appended and without the stub, so a reader has to add the
      // stub's length itself.
      uint32_t offset = static_cast<uint32_t>(body.size());
      uint16_t flags = e.data_descriptor ? 8 : 0;
      std::string local = "PK\x03\x04";
      Put16(&local, 20);
      Put16(&local, flags);
      Put16(&local, e.local_method >= 0 ? static_cast<uint32_t>(e.local_method) : e.method);
      Put32(&local, e.dos_date_time);
      uint32_t lcrc = e.local_crc >= 0 ? static_cast<uint32_t>(e.local_crc) : crc;
      Put32(&local, e.data_descriptor ? 0 : lcrc);
      Put32(&local, e.data_descriptor ? 0 : static_cast<uint32_t>(data.size()));
      Put32(&local, e.data_descriptor ? 0 : static_cast<uint32_t>(e.content.size()));
      Put16(&local, e.local_name_length >= 0 ? static_cast<uint32_t>(e.local_name_length)
                                             : static_cast<uint32_t>(e.name.size()));
      Put16(&local, static_cast<uint32_t>(e.local_extra.size()));
      body += local + (e.local_name.empty() ? e.name : e.local_name) + e.local_extra + data;
      if (e.data_descriptor) {
        std::string dd = "PK\x07\x08";
        Put32(&dd, crc);
        Put32(&dd, static_cast<uint32_t>(data.size()));
        Put32(&dd, static_cast<uint32_t>(e.content.size()));
        body += dd;
      }
      std::string c = e.bad_central_signature ? "PK\x01\x09" : "PK\x01\x02";
      Put16(&c, 0x031E);
      Put16(&c, 20);
      Put16(&c, flags);
      Put16(&c, e.method);
      Put32(&c, e.dos_date_time);
      Put32(&c, e.central_crc >= 0 ? static_cast<uint32_t>(e.central_crc) : crc);
      Put32(&c, e.central_compressed >= 0 ? static_cast<uint32_t>(e.central_compressed)
                                          : static_cast<uint32_t>(data.size()));
      Put32(&c, e.central_uncompressed >= 0 ? static_cast<uint32_t>(e.central_uncompressed)
                                            : static_cast<uint32_t>(e.content.size()));
      Put16(&c, static_cast<uint32_t>(e.name.size()));
      // No central extra field: local_extra appears in the local header alone.
      Put16(&c, 0);
      Put16(&c, 0);
      Put16(&c, 0);
      Put16(&c, 0);
      Put32(&c, e.external);
      Put32(&c, offset);
      directory += c + e.name;
    }
    std::string end = "PK\x05\x06";
    uint32_t n = static_cast<uint32_t>(entries.size());
    Put16(&end, static_cast<uint32_t>(disk));
    Put16(&end, static_cast<uint32_t>(directory_disk));
    Put16(&end, entries_here >= 0 ? static_cast<uint32_t>(entries_here) : n);
    Put16(&end, entries_total >= 0 ? static_cast<uint32_t>(entries_total) : n);
    Put32(&end, static_cast<uint32_t>(directory.size()));
    Put32(&end, static_cast<uint32_t>(body.size() + directory_offset_delta));
    Put16(&end, static_cast<uint32_t>(comment.size()));
    return stub + body + directory + end + comment;
  }
};

}  // namespace testzip
