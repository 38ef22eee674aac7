#include "talmora/app/qr.h"

#include <sstream>

#include <gtest/gtest.h>

#include "half_block_decode.h"
#include "talmora/app/globals.h"
#include "talmora/app/startup.h"
#include "test_support.h"

namespace talmora {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

QRMatrix matrix(int width, std::vector<bool> dark) { return QRMatrix{width, std::move(dark)}; }

TEST(QRHalfBlocks, DrawsLightModulesAsForegroundTwoRowsPerLine) {
  const bool D = true, L = false;
  struct Case {
    const char* what;
    QRMatrix m;
    int quiet;
    std::string want;
  };
  const Case cases[] = {
      {"all four glyphs", matrix(4, {D, L, D, L, D, D, L, L}), 0, " ▀▄█\n"},
      {"odd height leaves the last half row to the background", matrix(1, {L}), 0, "▀\n"},
      {"quiet zone of one module", matrix(1, {D}), 1, "█▀█\n▀▀▀\n"},
      {"quiet zone of two modules", matrix(1, {D}), 2, "█████\n██▄██\n▀▀▀▀▀\n"},
  };
  for (const auto& c : cases) {
    // A 4-wide matrix with two rows given: pad the rest light so only the
    // first line is compared.
    QRMatrix m = c.m;
    m.modules.resize(static_cast<size_t>(m.width) * m.width, L);
    std::string got = qrHalfBlocks(m, "", c.quiet);
    if (m.width == 4) got = got.substr(0, got.find('\n') + 1);
    EXPECT_EQ(got, c.want) << c.what;
  }
  EXPECT_EQ(qrHalfBlocks(matrix(1, {D}), "   ", 1), "   █▀█\n   ▀▀▀\n") << "indent on every line";
}

TEST(QRHalfBlocks, EncodedAddressesDecodeExactlyWithAnIndependentReader) {
  for (const std::string url : {"http://192.168.1.20:8080", "http://169.254.10.2:8099",
                                "http://172.16.100.200:65535", "http://10.0.0.5:8080"}) {
    auto m = qrEncode(url);
    ASSERT_TRUE(m) << url;
    const std::vector<std::string> lines = linesOf(qrHalfBlocks(*m, "      "));
    const size_t cells = static_cast<size_t>(m->width + 2 * kQRQuietZone);
    ASSERT_EQ(lines.size(), (cells + 1) / 2) << url;
    for (const auto& l : lines) {
      ASSERT_EQ(test::cellsOf(l).size(), 6 + cells) << url;
      ASSERT_TRUE(test::isHalfBlockLine(l.substr(6))) << url;
    }
    // The quiet zone: the first line is two light rows across the whole width.
    for (const auto& c : test::cellsOf(lines.front().substr(6))) ASSERT_EQ(c, "█") << url;
    EXPECT_EQ(test::decodeHalfBlocks(lines), url);
  }
}

TEST(QRHalfBlocks, KeepsTheTextsCase) {
  auto m = qrEncode("http://Example.test:8080/Ab");
  ASSERT_TRUE(m);
  EXPECT_EQ(test::decodeHalfBlocks(linesOf(qrHalfBlocks(*m, ""))), "http://Example.test:8080/Ab");
}

// The terminal drawing brings its own colours: a phone reads it on a dark
// terminal and on a light one with a tinted theme alike.
TEST(QRForTerminal, DecodesOnDarkAndLightTerminals) {
  for (const std::string text : {"http://192.168.1.20:8080/#t=AbCdEfGhIjKlMnOpQrStUv", "http://10.0.0.5:8080"}) {
    auto m = qrEncode(text);
    ASSERT_TRUE(m) << text;
    const std::vector<std::string> lines = linesOf(qrForTerminal(*m, "      "));
    const size_t cells = static_cast<size_t>(m->width + 2 * kQRTerminalQuietZone);
    ASSERT_EQ(lines.size(), (cells + 1) / 2) << text;
    for (const auto& l : lines) {
      EXPECT_EQ(l.rfind(std::string("      ") + kQRColours, 0), 0u) << "colours after the indent";
      EXPECT_EQ(l.substr(l.size() - std::string(kQRColoursOff).size()), kQRColoursOff) << "switched off before the line ends";
      EXPECT_TRUE(test::isHalfBlockLine(l.substr(6)));
      ASSERT_EQ(test::cellsOf(l).size(), 6 + cells);
    }
    // The quiet zone all round, the half row below an odd size included.
    for (const auto& c : test::cellsOf(lines.front().substr(6))) ASSERT_EQ(c, "█");
    for (const auto& c : test::cellsOf(lines.back().substr(6))) ASSERT_EQ(c, "█");
    EXPECT_EQ(test::decodeHalfBlocks(lines, test::darkPalette()), text) << "dark terminal";
    EXPECT_EQ(test::decodeHalfBlocks(lines, test::lightPalette()), text) << "light terminal";
  }
}

// Without colours of its own the drawing is inverted on a light terminal,
// which the reader refuses: the light case above is a real one.
TEST(QRForTerminal, TheUncolouredDrawingFailsOnALightTerminal) {
  auto m = qrEncode("http://192.168.1.20:8080");
  ASSERT_TRUE(m);
  const std::vector<std::string> plain = linesOf(qrHalfBlocks(*m, "      "));
  EXPECT_EQ(test::decodeHalfBlocks(plain, test::darkPalette()), "http://192.168.1.20:8080");
  EXPECT_EQ(test::decodeHalfBlocks(plain, test::lightPalette()), "");
}

TEST(QREncode, FailsForATextTooLongForAnySymbol) {
  EXPECT_FALSE(qrEncode(std::string(8000, 'a')));
}

// The QR lines of a banner: the half-block lines after the address lines.
std::vector<std::string> qrLinesOf(const std::string& banner) {
  std::vector<std::string> out;
  for (const auto& l : linesOf(banner))
    if (test::isHalfBlockLine(l)) out.push_back(l);
  return out;
}

TEST(BannerQR, ShowsTheFirstAddressBelowTheAddressLinesInBothLanguages) {
  const auto addrs = rankAddrs({Adapter{"Ethernet", true, false, {"169.254.10.2"}},
                                Adapter{"Wi-Fi", true, false, {"192.168.1.20"}}},
                               8080);
  for (const char* lang : {"en", "ru"}) {
    test::LangGuard g(lang);
    const std::string plain = bannerText(addrs, "123456", "/home/u/Downloads", 8080);
    const std::string withQR = bannerText(addrs, "123456", "/home/u/Downloads", 8080, true);
    const std::vector<std::string> qr = qrLinesOf(withQR);
    ASSERT_FALSE(qr.empty()) << lang;
    EXPECT_EQ(test::decodeHalfBlocks(qr, test::darkPalette()), "http://192.168.1.20:8080") << lang;
    EXPECT_EQ(test::decodeHalfBlocks(qr, test::lightPalette()), "http://192.168.1.20:8080") << lang;

    // Exactly the plain banner with the code and one empty line inserted
    // after the empty line that follows the address lines.
    const std::string addrBlock = addrLines(addrs) + "\n";
    const size_t at = plain.find(addrBlock);
    ASSERT_NE(at, std::string::npos);
    std::string code;
    for (const auto& l : qr) code += l + "\n";
    std::string want = plain;
    want.insert(at + addrBlock.size(), code + "\n");
    EXPECT_EQ(withQR, want) << lang;
    for (const auto& l : qr) EXPECT_EQ(l.substr(0, 6), "      ") << "indented like the address lines";
  }
}

TEST(BannerQR, WithAPairingTokenTheCodeCarriesItAfterTheHash) {
  test::LangGuard g("en");
  const auto addrs = rankAddrs({Adapter{"Wi-Fi", true, false, {"192.168.1.20"}}}, 8080);
  const std::string token = "AbCdEfGhIjKlMnOpQr-_Uv";
  const std::string b = bannerText(addrs, "123456", "/d", 8080, true, token);
  const std::vector<std::string> qr = qrLinesOf(b);
  EXPECT_EQ(test::decodeHalfBlocks(qr, test::lightPalette()), "http://192.168.1.20:8080/#t=" + token);
  // Only the picture holds it: no line of text shows the token.
  for (const auto& l : linesOf(b)) EXPECT_EQ(l.find(token), std::string::npos) << l;
  EXPECT_EQ(bannerQRText(addrs.front(), ""), "http://192.168.1.20:8080");
  EXPECT_EQ(bannerQRText(addrs.front(), token), "http://192.168.1.20:8080/#t=" + token);
}

TEST(BannerQR, NoAddressMeansNoCode) {
  test::LangGuard g("en");
  EXPECT_EQ(bannerText({}, "1234", "/tmp/x", 8080, true), bannerText({}, "1234", "/tmp/x", 8080));
  EXPECT_TRUE(qrLinesOf(bannerText({}, "1234", "/tmp/x", 8080, true)).empty());
}

TEST(BannerQR, OnlyAVirtualAdapterStillGetsItsCode) {
  test::LangGuard g("en");
  const auto addrs = rankAddrs({Adapter{"VirtualBox Host-Only Network", true, false, {"192.168.56.1"}}}, 8081);
  const auto qr = qrLinesOf(bannerText(addrs, "1234", "/tmp/x", 8081, true));
  EXPECT_EQ(test::decodeHalfBlocks(qr, test::lightPalette()), "http://192.168.56.1:8081");
}

}  // namespace
}  // namespace talmora
