#pragma once
// The streamed ZIP archive of the outbox: entries whose data are deflate
// streams of stored blocks only, so every length is known before the first
// byte; ZIP64 records wherever a size, offset or count needs them. Pure
// functions and plain records; safe on any thread.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "talmora/util/result.h"

namespace talmora {

inline constexpr int64_t kZip32Max = 0xFFFFFFFF;
inline constexpr size_t kStoredBlock = 65535;

struct zipEnt {
  std::string id;     // outbox item ID, for progress
  std::string abs;    // file to read
  std::string rel;    // a folder item's path below the outbox (opened beneath it); empty for a reference
  std::string name;   // entry name (valid UTF-8, "/" separators)
  int64_t size = 0;   // uncompressed, as examined
  int64_t csize = 0;  // set by zipLayout
  int64_t off = 0;    // local header offset, set by zipLayout
  bool z64 = false;   // ZIP64 local header and descriptor, set by zipLayout
  uint32_t crc = 0;   // known once the data has been sent
  uint16_t dosTime = 0, dosDate = 0;
  int64_t mtime = 0;  // Unix seconds

  std::string localHeader() const;
  std::string descriptor() const;
  std::string centralHeader() const;
  int64_t localLen() const;
  int64_t descLen() const;
  int64_t centralLen() const;
  // How many of size, csize and off do not fit 32 bits.
  int overflowCount() const;
};

struct DosStamp {
  uint16_t date = 0, time = 0;
};
// Local time, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
DosStamp dosDateTime(int64_t unixSeconds);

struct ZipLayout {
  int64_t cdOffset = 0;  // O
  int64_t cdSize = 0;    // S
  int64_t total = 0;
  bool zip64 = false;
};
// Fills csize, z64 and off of every entry and gives the archive's layout.
ZipLayout zipLayout(std::vector<zipEnt>& entries);
// The closing records: ZIP64 end record and locator when zip64, then the end record.
std::string zipEnd(int64_t n, int64_t cdOffset, int64_t cdSize, bool zip64);

// The compressed size of size bytes: 5 header bytes per block of up to
// 65535 bytes, at least one block.
int64_t storedSize(int64_t size);

using ZipWrite = std::function<bool(std::string_view)>;             // false: the write failed
using ZipRead = std::function<Result<size_t>(char* buf, size_t n)>;  // 0 = end of file
using ZipProgress = std::function<void(int64_t done)>;

// Writes exactly size bytes of in as stored blocks and returns their CRC-32;
// progress gets the bytes sent so far after each write. Fails when a write
// fails, a read fails or the file ends early. buf holds bufSize bytes, at
// least kStoredBlock + 5.
Result<uint32_t> storedDeflate(const ZipWrite& out, const ZipRead& in, int64_t size, char* buf, size_t bufSize,
                               const ZipProgress& progress);

// The entry name for name, not yet in used (compared without case):
// "a.txt", then "a (1).txt", "a (2).txt"... Does not add it.
std::string freeEntryName(const std::string& name, const std::set<std::u32string>& used);
// The key freeEntryName compares by (lower-cased code points).
std::u32string foldName(std::string_view name);

}  // namespace talmora
