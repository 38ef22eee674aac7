#include <gtest/gtest.h>

#include "qr_golden.h"
#include "talmora/app/qr.h"
#include "talmora/app/qr_encoder.h"
#include "talmora/app/startup.h"
#include "test_support.h"

// The QR seam of the Windows build: qrEncode is our own encoder, whose
// symbols the Linux tests read back with zbarimg; here the same symbol must
// come out, module for module.
namespace talmora {
namespace {

std::vector<std::string> rowsOf(const QRMatrix& m) {
  std::vector<std::string> rows;
  for (int y = 0; y < m.width; ++y) {
    std::string row;
    for (int x = 0; x < m.width; ++x) row += m.dark(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(QRSeam, TheWindowsBuildDrawsTheSymbolLinuxReadsBack) {
  auto m = qrEncode(test::kGoldenQRText);
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(rowsOf(*m), test::goldenQRRows());
}

TEST(QRSeam, TheBannerCarriesTheCodeAndTooLongTextsFail) {
  test::LangGuard g("en");
  const auto addrs = rankAddrs({Adapter{"Wi-Fi", true, false, {"192.168.1.20"}}}, 8080);
  const std::string token = "AbCdEfGhIjKlMnOpQr-_Uv";
  auto m = qrEncode(bannerQRText(addrs.front(), token));
  ASSERT_TRUE(m);
  const std::string banner = bannerText(addrs, "123456", "C:\\Users\\u\\Downloads", 8080, true, token);
  EXPECT_NE(banner.find(qrForTerminal(*m, "      ")), std::string::npos);
  EXPECT_FALSE(qrEncode(std::string(2332, 'a')));
}

}  // namespace
}  // namespace talmora
