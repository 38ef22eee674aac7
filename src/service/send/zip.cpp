#include "talmora/service/send/zip.h"

#include <locale.h>
#include <wctype.h>

#include <ctime>

#include "talmora/util/crc32.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

void put16(std::string& b, uint64_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& b, uint64_t v) {
  put16(b, v & 0xFFFF);
  put16(b, (v >> 16) & 0xFFFF);
}
void put64(std::string& b, uint64_t v) {
  put32(b, v & 0xFFFFFFFFu);
  put32(b, v >> 32);
}
uint64_t cap32(int64_t v) { return v >= kZip32Max ? 0xFFFFFFFFu : uint64_t(v); }

constexpr uint16_t kFlags = 0x0808;  // data descriptor follows; UTF-8 names
constexpr uint16_t kDeflate = 8;

void extendedTime(std::string& b, int64_t mtime) {
  put16(b, 0x5455);
  put16(b, 5);
  b += '\x01';
  put32(b, uint64_t(mtime) & 0xFFFFFFFFu);
}

// Reads until n bytes are in buf; fewer only at the end of the file.
Result<size_t> readFull(const ZipRead& in, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto r = in(buf + got, n - got);
    if (!r) return r.error();
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

locale_t utf8Locale() {
  static locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return l;
  }();
  return loc;
}

}  // namespace

int zipEnt::overflowCount() const { return (size >= kZip32Max) + (csize >= kZip32Max) + (off >= kZip32Max); }

int64_t zipEnt::localLen() const { return (z64 ? 59 : 39) + int64_t(name.size()); }
int64_t zipEnt::descLen() const { return z64 ? 24 : 16; }
int64_t zipEnt::centralLen() const {
  int k = overflowCount();
  return (k == 0 ? 55 : 59 + 8 * k) + int64_t(name.size());
}

std::string zipEnt::localHeader() const {
  std::string b;
  b.reserve(size_t(localLen()));
  put32(b, 0x04034B50);
  put16(b, z64 ? 45 : 20);
  put16(b, kFlags);
  put16(b, kDeflate);
  put16(b, dosTime);
  put16(b, dosDate);
  put32(b, 0);
  put32(b, z64 ? 0xFFFFFFFFu : 0);
  put32(b, z64 ? 0xFFFFFFFFu : 0);
  put16(b, name.size());
  put16(b, z64 ? 29 : 9);
  b += name;
  extendedTime(b, mtime);
  if (z64) {
    put16(b, 0x0001);
    put16(b, 16);
    put64(b, 0);
    put64(b, 0);
  }
  return b;
}

std::string zipEnt::descriptor() const {
  std::string b;
  put32(b, 0x08074B50);
  put32(b, crc);
  if (z64) {
    put64(b, uint64_t(csize));
    put64(b, uint64_t(size));
  } else {
    put32(b, uint64_t(csize));
    put32(b, uint64_t(size));
  }
  return b;
}

std::string zipEnt::centralHeader() const {
  const int k = overflowCount();
  const uint16_t v = k > 0 ? 45 : 20;
  std::string b;
  b.reserve(size_t(centralLen()));
  put32(b, 0x02014B50);
  put16(b, 0x0300 + v);
  put16(b, v);
  put16(b, kFlags);
  put16(b, kDeflate);
  put16(b, dosTime);
  put16(b, dosDate);
  put32(b, crc);
  put32(b, cap32(csize));
  put32(b, cap32(size));
  put16(b, name.size());
  put16(b, k == 0 ? 9 : 13 + 8 * k);
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  put32(b, 0x81A40000u);
  put32(b, cap32(off));
  b += name;
  extendedTime(b, mtime);
  if (k > 0) {
    put16(b, 0x0001);
    put16(b, 8 * k);
    if (size >= kZip32Max) put64(b, uint64_t(size));
    if (csize >= kZip32Max) put64(b, uint64_t(csize));
    if (off >= kZip32Max) put64(b, uint64_t(off));
  }
  return b;
}

DosStamp dosDateTime(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) tm = std::tm{};
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    tm = std::tm{};
    tm.tm_year = 80;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    year = 1980;
  } else if (year > 2107) {
    tm = std::tm{};
    tm.tm_year = 207;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 58;
    year = 2107;
  }
  DosStamp s;
  s.date = static_cast<uint16_t>((year - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
  s.time = static_cast<uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
  return s;
}

int64_t storedSize(int64_t size) {
  int64_t blocks = size <= 0 ? 1 : (size + int64_t(kStoredBlock) - 1) / int64_t(kStoredBlock);
  return size + 5 * blocks;
}

ZipLayout zipLayout(std::vector<zipEnt>& entries) {
  ZipLayout l;
  int64_t offset = 0;
  for (zipEnt& e : entries) {
    e.csize = storedSize(e.size);
    e.z64 = e.size >= kZip32Max || e.csize >= kZip32Max;
    e.off = offset;
    offset += e.localLen() + e.csize + e.descLen();
  }
  l.cdOffset = offset;
  for (const zipEnt& e : entries) l.cdSize += e.centralLen();
  l.zip64 = entries.size() >= 0xFFFF || l.cdOffset >= kZip32Max || l.cdSize >= kZip32Max;
  l.total = l.cdOffset + l.cdSize + 22 + (l.zip64 ? 76 : 0);
  return l;
}

std::string zipEnd(int64_t n, int64_t cdOffset, int64_t cdSize, bool zip64) {
  std::string b;
  if (zip64) {
    put32(b, 0x06064B50);
    put64(b, 44);
    put16(b, 0x032D);
    put16(b, 45);
    put32(b, 0);
    put32(b, 0);
    put64(b, uint64_t(n));
    put64(b, uint64_t(n));
    put64(b, uint64_t(cdSize));
    put64(b, uint64_t(cdOffset));

    put32(b, 0x07064B50);
    put32(b, 0);
    put64(b, uint64_t(cdOffset + cdSize));
    put32(b, 1);
  }
  const uint64_t n16 = n > 0xFFFF ? 0xFFFF : uint64_t(n);
  put32(b, 0x06054B50);
  put16(b, 0);
  put16(b, 0);
  put16(b, n16);
  put16(b, n16);
  put32(b, cdSize > kZip32Max ? 0xFFFFFFFFu : uint64_t(cdSize));
  put32(b, cdOffset > kZip32Max ? 0xFFFFFFFFu : uint64_t(cdOffset));
  put16(b, 0);
  return b;
}

Result<uint32_t> storedDeflate(const ZipWrite& out, const ZipRead& in, int64_t size, char* buf, size_t bufSize,
                               const ZipProgress& progress) {
  // Blocks are packed, each header before its data, until the buffer is
  // full, then written at once: two small writes per block would halve the
  // speed.
  uint32_t crc = 0;
  int64_t done = 0;
  size_t pos = 0;
  auto flush = [&] {
    if (pos == 0) return true;
    if (!out(std::string_view(buf, pos))) return false;
    pos = 0;
    if (progress && done > 0) progress(done);
    return true;
  };
  do {
    const size_t c = static_cast<size_t>(std::min<int64_t>(size - done, int64_t(kStoredBlock)));
    if (pos + 5 + c > bufSize && !flush()) return Error{"write failed"};
    char* head = buf + pos;
    head[0] = static_cast<char>(done + int64_t(c) >= size ? 1 : 0);
    head[1] = static_cast<char>(c & 0xFF);
    head[2] = static_cast<char>(c >> 8);
    head[3] = static_cast<char>(~c & 0xFF);
    head[4] = static_cast<char>((~c >> 8) & 0xFF);
    if (c > 0) {
      auto r = readFull(in, head + 5, c);
      if (!r) return r.error();
      if (*r < c) return Error{"unexpected end of file"};
      crc = crc32Update(crc, head + 5, c);
      done += int64_t(c);
    }
    pos += 5 + c;
  } while (done < size);
  if (!flush()) return Error{"write failed"};
  return crc;
}

std::u32string foldName(std::string_view name) {
  std::u32string out;
  locale_t loc = utf8Locale();
  for (size_t i = 0; i < name.size();) {
    char32_t c = nextCodePoint(name, i);
    if (loc != locale_t(0)) {
      c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc));
    } else if (c >= 'A' && c <= 'Z') {
      c += 'a' - 'A';
    }
    out += c;
  }
  return out;
}

std::string freeEntryName(const std::string& name, const std::set<std::u32string>& used) {
  if (!used.count(foldName(name))) return name;
  size_t sep = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) dot = name.size();
  const std::string base = name.substr(0, dot), ext = name.substr(dot);
  for (int i = 1;; ++i) {
    std::string candidate = base + " (" + std::to_string(i) + ")" + ext;
    if (!used.count(foldName(candidate))) return candidate;
  }
}

}  // namespace talmora
