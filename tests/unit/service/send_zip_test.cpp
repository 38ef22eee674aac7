#include "talmora/service/send/zip.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdlib>
#include <ctime>
#include <cstring>

#include "talmora/http/request.h"
#include "talmora/service/send/download.h"

namespace talmora {
namespace {

uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
uint64_t le64(const std::string& b, size_t at) { return le32(b, at) | uint64_t(le32(b, at + 4)) << 32; }

zipEnt entry(std::string name, int64_t size) {
  zipEnt e;
  e.name = std::move(name);
  e.size = size;
  return e;
}

// Runs storedDeflate over data; the stream and its CRC.
// bufSize: one block per write by default; larger packs several.
std::pair<std::string, Result<uint32_t>> deflateAll(const std::string& data, size_t shortBy = 0,
                                                    size_t bufSize = kStoredBlock + 5) {
  std::string out;
  size_t pos = 0;
  std::vector<char> buf(bufSize);
  ZipRead in = [&](char* p, size_t n) -> Result<size_t> {
    size_t left = data.size() - shortBy - pos;
    size_t c = std::min(n, left);
    std::memcpy(p, data.data() + pos, c);
    pos += c;
    return c;
  };
  auto crc = storedDeflate([&](std::string_view b) { return out.append(b), true; }, in, int64_t(data.size()), buf.data(),
                           buf.size(), {});
  return {out, crc};
}

TEST(ZipLayoutTest, OneEmptyFileIs147Bytes) {
  std::vector<zipEnt> v{entry("a.txt", 0)};
  ZipLayout l = zipLayout(v);
  EXPECT_EQ(v[0].csize, 5);
  EXPECT_EQ(v[0].localLen(), 44);
  EXPECT_EQ(l.cdOffset, 65);
  EXPECT_EQ(l.cdSize, 60);
  EXPECT_EQ(l.total, 147);
  EXPECT_FALSE(l.zip64);
  auto [stream, crc] = deflateAll("");
  ASSERT_TRUE(crc);
  EXPECT_EQ(*crc, 0u);
  EXPECT_EQ(stream, std::string("\x01\x00\x00\xFF\xFF", 5));
  EXPECT_EQ(int64_t(v[0].localHeader().size()), v[0].localLen());
  EXPECT_EQ(int64_t(v[0].descriptor().size()), v[0].descLen());
  EXPECT_EQ(int64_t(v[0].centralHeader().size()), v[0].centralLen());
}

TEST(ZipLayoutTest, StoredBlockSizes) {
  EXPECT_EQ(storedSize(0), 5);
  EXPECT_EQ(storedSize(65535), 65540);
  EXPECT_EQ(storedSize(65536), 65546);
  EXPECT_EQ(storedSize(3 * 65535 + 1), 3 * 65535 + 1 + 20);
}

TEST(ZipLayoutTest, StoredStreamsInflateToTheDataWithTheRightCrc) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (size_t n : {size_t(1), size_t(65535), size_t(65536), size_t(200000), size_t(3 << 20)}) {
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = char(i * 7 + i / 300);
    auto [stream, crc] = deflateAll(data, 0, n % 2 ? kStoredBlock + 5 : 1 << 20);
    ASSERT_TRUE(crc) << n;
    EXPECT_EQ(int64_t(stream.size()), storedSize(int64_t(n)));
    EXPECT_EQ(*crc, libdeflate_crc32(0, data.data(), n));
    std::string back(n, '\0');
    size_t got = 0;
    ASSERT_EQ(libdeflate_deflate_decompress(d, stream.data(), stream.size(), back.data(), n, &got), LIBDEFLATE_SUCCESS);
    EXPECT_EQ(back, data);
  }
  libdeflate_free_decompressor(d);
  // 65536 bytes: a full non-final block, then a final block of one byte.
  auto [two, crc] = deflateAll(std::string(65536, 'x'));
  EXPECT_EQ(two.substr(0, 5), std::string("\x00\xFF\xFF\x00\x00", 5));
  EXPECT_EQ(two.substr(5 + 65535, 5), std::string("\x01\x01\x00\xFE\xFF", 5));
}

TEST(ZipLayoutTest, AFileThatEndsEarlyIsAnError) {
  EXPECT_FALSE(deflateAll(std::string(70000, 'y'), 1).second);
  EXPECT_FALSE(deflateAll(std::string(70000, 'y'), 1, 1 << 20).second);
}

TEST(ZipLayoutTest, EntryCountsDecideTheArchiveZip64) {
  for (size_t n : {size_t(65534), size_t(65535)}) {
    std::vector<zipEnt> v(n, entry("f", 0));
    ZipLayout l = zipLayout(v);
    EXPECT_EQ(l.zip64, n == 65535) << n;
    std::string end = zipEnd(int64_t(n), l.cdOffset, l.cdSize, l.zip64);
    EXPECT_EQ(end.size(), n == 65535 ? 98u : 22u);
    EXPECT_EQ(l.total, l.cdOffset + l.cdSize + int64_t(end.size()));
    const std::string eocd = end.substr(end.size() - 22);
    EXPECT_EQ(le32(eocd, 0), 0x06054B50u);
    EXPECT_EQ(le16(eocd, 8), n == 65535 ? 0xFFFF : 65534);
    if (n == 65535) {
      EXPECT_EQ(le32(end, 0), 0x06064B50u);
      EXPECT_EQ(le64(end, 32), 65535u);
      EXPECT_EQ(le64(end, 40), uint64_t(l.cdSize));
      EXPECT_EQ(le64(end, 48), uint64_t(l.cdOffset));
      EXPECT_EQ(le32(end, 56), 0x07064B50u);
      EXPECT_EQ(le64(end, 64), uint64_t(l.cdOffset + l.cdSize));
    }
  }
}

TEST(ZipLayoutTest, AnEntryWhoseCompressedSizeOverflowsIsZip64) {
  std::vector<zipEnt> v{entry("big", 0xFFFFFFFE)};
  zipLayout(v);
  ASSERT_GE(v[0].csize, kZip32Max);
  EXPECT_TRUE(v[0].z64);
  EXPECT_EQ(v[0].localLen(), 59 + 3);
  EXPECT_EQ(v[0].descLen(), 24);
  std::string lh = v[0].localHeader();
  EXPECT_EQ(le16(lh, 4), 45);
  EXPECT_EQ(le32(lh, 18), 0xFFFFFFFFu);
  EXPECT_EQ(le16(lh, 28), 29);
  // Central: only the compressed size overflows (k = 1).
  std::string ch = v[0].centralHeader();
  EXPECT_EQ(v[0].overflowCount(), 1);
  EXPECT_EQ(le32(ch, 20), 0xFFFFFFFFu);
  EXPECT_EQ(le32(ch, 24), 0xFFFFFFFEu);
  EXPECT_EQ(le16(ch, 30), 13 + 8);
  EXPECT_EQ(le64(ch, 59 + 3), uint64_t(v[0].csize));
}

TEST(ZipLayoutTest, ASmallEntryBeyondFourGiBHasOnlyItsOffsetInZip64) {
  std::vector<zipEnt> v{entry("huge", 0x100000000LL), entry("s.txt", 10)};
  ZipLayout l = zipLayout(v);
  ASSERT_GE(v[1].off, kZip32Max);
  EXPECT_FALSE(v[1].z64);
  EXPECT_TRUE(l.zip64);
  std::string lh = v[1].localHeader();
  EXPECT_EQ(le16(lh, 4), 20);
  EXPECT_EQ(v[1].descriptor().size(), 16u);
  std::string ch = v[1].centralHeader();
  EXPECT_EQ(le16(ch, 4), 0x0300 + 45);
  EXPECT_EQ(le16(ch, 6), 45);
  EXPECT_EQ(le32(ch, 42), 0xFFFFFFFFu);
  EXPECT_EQ(le16(ch, 30), 13 + 8);
  EXPECT_EQ(le16(ch, 46 + 5 + 9 + 2), 8);  // the ZIP64 extra holds one value
  EXPECT_EQ(le64(ch, 46 + 5 + 13), uint64_t(v[1].off));
  EXPECT_EQ(int64_t(ch.size()), v[1].centralLen());
  // The huge entry overflows in size and compressed size, not its offset.
  EXPECT_EQ(v[0].overflowCount(), 2);
}

TEST(ZipNames, CaseInsensitiveDuplicatesGetANumber) {
  std::set<std::u32string> used;
  auto take = [&](const std::string& n) {
    std::string got = freeEntryName(n, used);
    used.insert(foldName(got));
    return got;
  };
  EXPECT_EQ(take("Report.pdf"), "Report.pdf");
  EXPECT_EQ(take("report.PDF"), "report (1).PDF");
  EXPECT_EQ(take("REPORT.pdf"), "REPORT (2).pdf");
  EXPECT_EQ(take("docs/readme"), "docs/readme");
  EXPECT_EQ(take("docs/README"), "docs/README (1)");
  EXPECT_EQ(take("v1.2/notes"), "v1.2/notes");
  EXPECT_EQ(take("V1.2/Notes"), "V1.2/Notes (1)");
  // The receiving file system folds Cyrillic letters too.
  EXPECT_EQ(take("Отчёт.txt"), "Отчёт.txt");
  EXPECT_EQ(take("отчёт.txt"), "отчёт (1).txt");
}

TEST(ZipDates, ClampedToTheDosRange) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  DosStamp d = dosDateTime(157766400);  // 1975-01-01
  EXPECT_EQ(d.date, (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(d.time, 0);
  d = dosDateTime(1700000000);  // 2023-11-14 22:13:20
  EXPECT_EQ(d.date, (43 << 9) | (11 << 5) | 14);
  EXPECT_EQ(d.time, (22 << 11) | (13 << 5) | 10);
  d = dosDateTime(4354819200LL);  // 2108-01-01
  EXPECT_EQ(d.date, (127 << 9) | (12 << 5) | 31);
  EXPECT_EQ(d.time, (23 << 11) | (59 << 5) | 29);
}

TEST(RangeStart, FirstByteOfTheFirstRange) {
  struct Case {
    const char* header;
    int64_t want;
  } cases[] = {
      {"", 0},          {"bytes=1000-", 1000}, {"bytes=0-99", 0},     {"bytes=-500", 0},
      {"bytes= 7 -9", 7}, {"bytes=5-6,100-", 5}, {"items=5-", 0},     {"bytes=x-", 0},
      {"bytes=-", 0},   {"bytes=-1-2", 0},     {"bytes=12", 0},       {"bytes=+3-", 3},
  };
  for (const auto& c : cases) {
    http::Headers h;
    if (*c.header) h.set("Range", c.header);
    http::Request req(nullptr, "GET", "/out/f/a", h, "127.0.0.2:1");
    EXPECT_EQ(rangeStart(req), c.want) << c.header;
  }
}

}  // namespace
}  // namespace talmora
