// Builds ZIP archives byte by byte, so that tests can make exactly the
// damage they need in otherwise valid archives.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testzip {

struct Entry {
  std::string name;
  std::string content;
  uint16_t method = 8;  // 0 stored, 8 deflated, anything else as given
  uint32_t external = 0x81A40000;  // Unix regular file, rw-r--r--
  uint32_t dos_date_time = (uint32_t{0x5A6F} << 16) | 0x6000;  // 2025-03-15 12:00:00
  std::string local_extra;
  std::string central_extra;
  uint16_t flags = 0;  // general-purpose flags beside bit 3 (0x800: UTF-8 name)
  uint16_t made_by = 0x031E;  // Unix host (high byte), APPNOTE 3.0
  bool data_descriptor = false;  // zero CRC and sizes locally, bit 3 set
  // ZIP64: the sizes (and, in the central header, the offset) marked
  // 0xFFFFFFFF and given in an extended-information block; the descriptor
  // with 8-byte sizes.
  bool zip64_central = false;
  bool zip64_local = false;
  bool descriptor64 = false;
  // Zero bytes in front of the local header that no entry owns: with
  // BuildPieces they stay a hole, so that offsets past 4 GiB cost nothing.
  uint64_t gap = 0;
  // Overrides for damage; -1 keeps the computed value.
  int64_t central_crc = -1;
  int64_t central_compressed = -1;
  int64_t central_uncompressed = -1;
  int64_t local_crc = -1;
  int64_t local_compressed = -1;
  int64_t local_uncompressed = -1;
  int64_t local_method = -1;
  int64_t local_name_length = -1;
  std::string local_name;  // when not empty, the local header's name bytes
  std::string raw_data;  // when not empty, the data bytes as written
  bool bad_central_signature = false;
};

inline void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
inline void Put64(std::string* s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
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

inline Entry MakeEntry(const std::string& name, const std::string& content, uint16_t method = 8) {
  Entry e;
  e.name = name;
  e.content = content;
  e.method = method;
  return e;
}

// |n| bytes of text that compresses, different for each |seed|.
inline std::string Text(size_t n, const std::string& seed = "line ") {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += seed + std::to_string(i) + " of the test text\n";
  s.resize(n);
  return s;
}

// Bytes at an offset of the archive file; what lies between pieces is zero.
struct Piece {
  uint64_t offset;
  std::string bytes;
};

struct Archive {
  std::vector<Entry> entries;
  std::string stub;     // bytes in front of the archive proper
  std::string comment;  // end-record comment
  int64_t entries_here = -1, entries_total = -1, disk = 0, directory_disk = 0;
  int64_t directory_offset_delta = 0;
  // A ZIP64 end record and locator in front of the end record, whose
  // values then all carry the ZIP64 mark; overrides for the 64-bit values.
  bool zip64_end = false;
  int64_t zip64_entries = -1;
  int64_t zip64_directory_offset = -1;
  int64_t zip64_directory_size = -1;
  int64_t zip64_locator_offset = -1;
  bool end_keeps_values = false;  // the end record's own values, not the marks

  std::string Build() const {
    std::string out;
    for (const Piece& p : BuildPieces()) {
      out.resize(static_cast<size_t>(p.offset), '\0');
      out += p.bytes;
    }
    return out;
  }

  std::vector<Piece> BuildPieces() const {
    std::vector<Piece> pieces;
    std::string body, directory;
    uint64_t position = 0;  // archive-relative, where body's next byte goes
    auto flush = [&](uint64_t gap) {
      if (!body.empty()) pieces.push_back({stub.size() + position - body.size(), body});
      body.clear();
      position += gap;
    };
    if (!stub.empty()) pieces.push_back({0, stub});
    for (const Entry& e : entries) {
      if (e.gap > 0) flush(e.gap);
      std::string data = e.raw_data;
      if (data.empty()) data = e.method == 8 ? RawDeflate(e.content) : e.content;
      uint32_t crc = Crc(e.content);
      uint64_t offset = position;
      uint16_t flags = static_cast<uint16_t>(e.flags | (e.data_descriptor ? 8 : 0));
      std::string local = "PK\x03\x04";
      Put16(&local, e.zip64_local || e.zip64_central ? 45 : 20);
      Put16(&local, flags);
      Put16(&local, e.local_method >= 0 ? static_cast<uint32_t>(e.local_method) : e.method);
      Put32(&local, e.dos_date_time);
      uint32_t lcrc = e.local_crc >= 0 ? static_cast<uint32_t>(e.local_crc) : crc;
      uint64_t lcomp = e.local_compressed >= 0 ? static_cast<uint64_t>(e.local_compressed) : data.size();
      uint64_t lunc = e.local_uncompressed >= 0 ? static_cast<uint64_t>(e.local_uncompressed)
                                                : e.content.size();
      std::string local_extra = e.local_extra;
      if (e.zip64_local) {
        std::string block;
        Put64(&block, e.data_descriptor ? 0 : lunc);
        Put64(&block, e.data_descriptor ? 0 : lcomp);
        local_extra = ExtraBlock(0x0001, block) + local_extra;
      }
      Put32(&local, e.data_descriptor ? 0 : lcrc);
      Put32(&local, e.zip64_local ? 0xFFFFFFFF : e.data_descriptor ? 0 : static_cast<uint32_t>(lcomp));
      Put32(&local, e.zip64_local ? 0xFFFFFFFF : e.data_descriptor ? 0 : static_cast<uint32_t>(lunc));
      Put16(&local, e.local_name_length >= 0 ? static_cast<uint32_t>(e.local_name_length)
                                             : static_cast<uint32_t>(e.name.size()));
      Put16(&local, static_cast<uint32_t>(local_extra.size()));
      local += (e.local_name.empty() ? e.name : e.local_name) + local_extra + data;
      if (e.data_descriptor) {
        local += "PK\x07\x08";
        Put32(&local, crc);
        if (e.descriptor64) {
          Put64(&local, data.size());
          Put64(&local, e.content.size());
        } else {
          Put32(&local, static_cast<uint32_t>(data.size()));
          Put32(&local, static_cast<uint32_t>(e.content.size()));
        }
      }
      body += local;
      position += local.size();
      uint64_t ccomp = e.central_compressed >= 0 ? static_cast<uint64_t>(e.central_compressed)
                                                 : data.size();
      uint64_t cunc = e.central_uncompressed >= 0 ? static_cast<uint64_t>(e.central_uncompressed)
                                                  : e.content.size();
      bool zip64 = e.zip64_central || offset >= 0xFFFFFFFF;
      std::string central_extra = e.central_extra;
      if (zip64) {
        std::string block;
        Put64(&block, cunc);
        Put64(&block, ccomp);
        Put64(&block, offset);
        central_extra = ExtraBlock(0x0001, block) + central_extra;
      }
      std::string c = e.bad_central_signature ? "PK\x01\x09" : "PK\x01\x02";
      Put16(&c, e.made_by);
      Put16(&c, zip64 ? 45 : 20);
      Put16(&c, flags);
      Put16(&c, e.method);
      Put32(&c, e.dos_date_time);
      Put32(&c, e.central_crc >= 0 ? static_cast<uint32_t>(e.central_crc) : crc);
      Put32(&c, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(ccomp));
      Put32(&c, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(cunc));
      Put16(&c, static_cast<uint32_t>(e.name.size()));
      Put16(&c, static_cast<uint32_t>(central_extra.size()));
      Put16(&c, 0);
      Put16(&c, 0);
      Put16(&c, 0);
      Put32(&c, e.external);
      Put32(&c, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
      directory += c + e.name + central_extra;
    }
    const uint64_t directory_offset = position + static_cast<uint64_t>(directory_offset_delta);
    body += directory;
    position += directory.size();
    uint64_t n = entries.size();
    std::string end;
    if (zip64_end) {
      const uint64_t record_offset = position;
      end += "PK\x06\x06";
      Put64(&end, 44);
      Put16(&end, 45);
      Put16(&end, 45);
      Put32(&end, static_cast<uint32_t>(disk));
      Put32(&end, static_cast<uint32_t>(directory_disk));
      Put64(&end, zip64_entries >= 0 ? static_cast<uint64_t>(zip64_entries) : n);
      Put64(&end, zip64_entries >= 0 ? static_cast<uint64_t>(zip64_entries) : n);
      Put64(&end, zip64_directory_size >= 0 ? static_cast<uint64_t>(zip64_directory_size)
                                            : directory.size());
      Put64(&end, zip64_directory_offset >= 0 ? static_cast<uint64_t>(zip64_directory_offset)
                                              : directory_offset);
      end += "PK\x06\x07";
      Put32(&end, 0);
      Put64(&end, zip64_locator_offset >= 0 ? static_cast<uint64_t>(zip64_locator_offset)
                                            : record_offset);
      Put32(&end, 1);
    }
    const bool marks = zip64_end && !end_keeps_values;
    end += "PK\x05\x06";
    Put16(&end, static_cast<uint32_t>(disk));
    Put16(&end, static_cast<uint32_t>(directory_disk));
    uint32_t count16 = static_cast<uint32_t>(n < 0xFFFF ? n : 0xFFFF);
    Put16(&end, marks ? 0xFFFF : entries_here >= 0 ? static_cast<uint32_t>(entries_here) : count16);
    Put16(&end, marks ? 0xFFFF : entries_total >= 0 ? static_cast<uint32_t>(entries_total) : count16);
    Put32(&end, marks ? 0xFFFFFFFF : static_cast<uint32_t>(directory.size()));
    Put32(&end, marks ? 0xFFFFFFFF : static_cast<uint32_t>(directory_offset));
    Put16(&end, static_cast<uint32_t>(comment.size()));
    body += end + comment;
    position += end.size() + comment.size();
    flush(0);
    return pieces;
  }
};

}  // namespace testzip
