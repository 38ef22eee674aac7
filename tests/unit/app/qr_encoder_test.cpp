#include "talmora/app/qr_encoder.h"

#include <qrencode.h>

#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "half_block_decode.h"
#include "qr_golden.h"

// The Windows build's own QR encoder, checked where independent tools are at
// hand: zbarimg reads its symbols back, and libqrencode, given the same mask,
// must draw the very same modules.
namespace talmora {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// What zbarimg reads from the symbol drawn as the banner draws it.
std::string readBack(const QRMatrix& m) { return test::decodeHalfBlocks(linesOf(qrForTerminal(m, ""))); }

struct Reference {
  int version = 0;
  int mask = -1;
  QRMatrix m;
};

// libqrencode's symbol for the bytes at level M, and the mask it chose,
// read from its format information (the copy beside the top-left finder).
Reference reference(std::string_view data) {
  Reference r;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return r;
  r.version = code->version;
  r.m.width = code->width;
  r.m.modules.resize(static_cast<size_t>(code->width) * code->width);
  for (size_t i = 0; i < r.m.modules.size(); ++i) r.m.modules[i] = (code->data[i] & 1) != 0;
  int bits = 0;
  const std::pair<int, int> at[15] = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
                                      {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
  for (int i = 0; i < 15; ++i) bits |= (r.m.dark(at[i].first, at[i].second) ? 1 : 0) << i;
  bits ^= 0x5412;
  if ((bits >> 13) == 0) r.mask = (bits >> 10) & 7;  // level M is 00
  return r;
}

std::string token22() { return "AbCdEfGhIjKlMnOpQr-_Uv"; }

TEST(QREncoder, SymbolsReadBackToTheSameBytes) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"one byte", "h"},
      {"a short address", "http://10.0.0.5:8080"},
      {"an address with the pairing token", "http://192.168.1.20:8080/#t=" + token22()},
      {"the longest the banner encodes", "http://255.255.255.255:65535/#t=" + token22()},
      {"UTF-8", "http://пример.test/Привет — 日本語 ✓"},
      {"case and symbols kept", "HTTP://Example.test:8080/a?b=C&d=%20#E"},
      {"long: version 10 and its 16-bit count", std::string(214, 'x') + "end"},
      {"longer: many blocks", std::string(900, 'q')},
      {"the most one symbol holds", std::string(2331, 'z')},
  };
  for (const auto& c : cases) {
    auto m = encodeQRBytes(c.text);
    ASSERT_TRUE(m) << c.what << ": " << m.error().text;
    EXPECT_EQ(readBack(*m), c.text) << c.what;
  }
}

TEST(QREncoder, DrawsTheSameModulesAsLibqrencodeForEveryVersion) {
  for (int v = 1; v <= kQRMaxVersion; ++v) {
    // The smallest and the largest text of each version.
    for (size_t n : {static_cast<size_t>(qrByteCapacity(v - 1) + 1), static_cast<size_t>(qrByteCapacity(v))}) {
      std::string text;
      for (size_t i = 0; i < n; ++i) text += static_cast<char>("0aZ~\xd0\x96/"[(i * 7 + v) % 7]);
      const Reference ref = reference(text);
      ASSERT_EQ(ref.version, v) << n << " bytes";
      ASSERT_GE(ref.mask, 0) << "version " << v;
      auto ours = encodeQRBytes(text, ref.mask);
      ASSERT_TRUE(ours) << "version " << v;
      ASSERT_EQ(ours->width, 4 * v + 17);
      EXPECT_EQ(ours->modules, ref.m.modules) << "version " << v << ", " << n << " bytes, mask " << ref.mask;
    }
  }
}

// The mask is ours to choose by the standard's penalty; whichever it is,
// the symbol must read back, for every mask the data could get.
TEST(QREncoder, EveryMaskReadsBack) {
  const std::string text = "http://172.16.100.200:65535/#t=" + token22();
  for (int mask = 0; mask < 8; ++mask) {
    auto m = encodeQRBytes(text, mask);
    ASSERT_TRUE(m);
    EXPECT_EQ(readBack(*m), text) << "mask " << mask;
  }
}

// The fixture the Windows build's test compares its qrEncode with.
TEST(QREncoder, TheGoldenSymbolIsOursAndReadsBack) {
  auto m = encodeQRBytes(test::kGoldenQRText);
  ASSERT_TRUE(m);
  std::vector<std::string> rows;
  for (int y = 0; y < m->width; ++y) {
    std::string row;
    for (int x = 0; x < m->width; ++x) row += m->dark(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  EXPECT_EQ(rows, test::goldenQRRows());
  EXPECT_EQ(readBack(*m), test::kGoldenQRText);
}

TEST(QREncoder, PicksTheSmallestVersionAndRefusesWhatNoSymbolHolds) {
  EXPECT_EQ(qrByteCapacity(1), 14);
  EXPECT_EQ(qrByteCapacity(9), 180);
  EXPECT_EQ(qrByteCapacity(10), 213);  // the count takes 16 bits from here on
  EXPECT_EQ(qrByteCapacity(40), 2331);
  EXPECT_EQ(encodeQRBytes(std::string(14, 'a'))->width, 21);
  EXPECT_EQ(encodeQRBytes(std::string(15, 'a'))->width, 25);
  EXPECT_EQ(encodeQRBytes("")->width, 21);
  auto tooLong = encodeQRBytes(std::string(2332, 'a'));
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().text.find("2332"), std::string::npos) << tooLong.error().text;
  EXPECT_FALSE(encodeQRBytes("x", 8));
}

}  // namespace
}  // namespace talmora
