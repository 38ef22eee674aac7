#pragma once
// A hand-rolled ZIP writer for tests: stored entries whose headers can lie
// (sizes, CRC, entry counts, ZIP64 records), plus a counting reader.
// Not thread-safe; plain values.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "talmora/updfmt/reader.h"

namespace talmora::updfmt::testing {

struct RawEntry {
  std::string name;
  std::string data;                    // the bytes stored (method 0) or the deflate stream (method 8)
  uint16_t method = 0;
  std::optional<uint64_t> usize;       // declared uncompressed size (default: data size)
  std::optional<uint64_t> csize;       // declared compressed size (default: data size)
  std::optional<uint32_t> crc;         // default: CRC of data
};

struct RawZip {
  std::vector<RawEntry> entries;
  std::optional<uint64_t> declaredCount;  // entry count in the end record
  bool zip64 = false;                     // write a ZIP64 end record and locator

  std::string build() const {
    std::string out;
    std::string cd;
    for (const auto& e : entries) {
      uint32_t crc = e.crc.value_or(static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
      uint32_t cs = static_cast<uint32_t>(e.csize.value_or(e.data.size()));
      uint32_t us = static_cast<uint32_t>(e.usize.value_or(e.data.size()));
      uint32_t offset = static_cast<uint32_t>(out.size());
      put32(out, 0x04034b50);
      put16(out, 20), put16(out, 0), put16(out, e.method), put16(out, 0), put16(out, 0x21);
      put32(out, crc), put32(out, cs), put32(out, us);
      put16(out, static_cast<uint16_t>(e.name.size())), put16(out, 0);
      out += e.name;
      out += e.data;
      put32(cd, 0x02014b50);
      put16(cd, 20), put16(cd, 20), put16(cd, 0), put16(cd, e.method), put16(cd, 0), put16(cd, 0x21);
      put32(cd, crc), put32(cd, cs), put32(cd, us);
      put16(cd, static_cast<uint16_t>(e.name.size())), put16(cd, 0), put16(cd, 0), put16(cd, 0), put16(cd, 0);
      put32(cd, 0), put32(cd, offset);
      cd += e.name;
    }
    uint64_t cdOffset = out.size();
    out += cd;
    uint64_t count = declaredCount.value_or(entries.size());
    if (zip64) {
      uint64_t eocd64 = out.size();
      put32(out, 0x06064b50);
      put64(out, 44), put16(out, 45), put16(out, 45), put32(out, 0), put32(out, 0);
      put64(out, count), put64(out, count), put64(out, cd.size()), put64(out, cdOffset);
      put32(out, 0x07064b50), put32(out, 0), put64(out, eocd64), put32(out, 1);
      put32(out, 0x06054b50), put16(out, 0), put16(out, 0), put16(out, 0xFFFF), put16(out, 0xFFFF);
      put32(out, 0xFFFFFFFF), put32(out, 0xFFFFFFFF), put16(out, 0);
    } else {
      put32(out, 0x06054b50), put16(out, 0), put16(out, 0);
      put16(out, static_cast<uint16_t>(count)), put16(out, static_cast<uint16_t>(count));
      put32(out, static_cast<uint32_t>(cd.size())), put32(out, static_cast<uint32_t>(cdOffset)), put16(out, 0);
    }
    return out;
  }

  static void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void put32(std::string& s, uint32_t v) {
    put16(s, static_cast<uint16_t>(v & 0xFFFF));
    put16(s, static_cast<uint16_t>(v >> 16));
  }
  static void put64(std::string& s, uint64_t v) {
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
  }
};

// Raw deflate of data (no zlib header), as ZIP stores it.
inline std::string deflateRaw(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Counts what the code under test reads.
class CountingReaderAt final : public ReaderAt {
 public:
  explicit CountingReaderAt(std::string_view data) : inner_(data) {}
  Result<size_t> readAt(char* buf, size_t n, int64_t offset) override {
    ++calls;
    auto r = inner_.readAt(buf, n, offset);
    if (r) bytes += *r;
    return r;
  }
  uint64_t bytes = 0;
  uint64_t calls = 0;

 private:
  MemoryReaderAt inner_;
};

}  // namespace talmora::updfmt::testing
