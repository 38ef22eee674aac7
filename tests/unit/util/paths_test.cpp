#include "talmora/util/paths.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "talmora/util/utf.h"

namespace talmora {
namespace {

struct ComponentCase {
  std::string in;
  std::string want;
};

TEST(CleanComponent, ReplacesForbiddenCharactersAndReservedNames) {
  const ComponentCase cases[] = {
      {"report.pdf", "report.pdf"},
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"tab\there", "tab_here"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"del\x7f", "del_"},
      {"trailing. . .", "trailing"},
      {"...", "_"},
      {"   ", "_"},
      {"", "_"},
      {"con", "_con"},
      {"con.txt", "_con.txt"},
      {"CoN.tar.gz", "_CoN.tar.gz"},
      {" aux .txt", "_ aux .txt"},
      {"LPT9", "_LPT9"},
      {"COM10", "COM10"},
      {"LPT0", "LPT0"},
      {"console", "console"},
      {"Для Mac", "Для Mac"},
      {"bad\xff" "byte", "bad\xEF\xBF\xBD" "byte"},
      // Each stray byte of a broken sequence becomes its own U+FFFD.
      {"x\xE2\x82y", "x\xEF\xBF\xBD\xEF\xBF\xBDy"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanComponent(c.in), c.want) << c.in;
}

size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

TEST(CleanComponent, ShortensLongNamesKeepingAShortExtension) {
  std::string longName(250, 'a');
  EXPECT_EQ(cleanComponent(longName), std::string(200, 'a'));
  EXPECT_EQ(cleanComponent(longName + ".txt"), std::string(196, 'a') + ".txt");
  // An "extension" over 20 characters is just part of the name.
  std::string longExt = "." + std::string(21, 'e');
  EXPECT_EQ(cleanComponent(longName + longExt), std::string(200, 'a'));
  // Counting is in code points, not bytes.
  std::string cyr;
  for (int i = 0; i < 250; ++i) cyr += "ж";
  std::string got = cleanComponent(cyr + ".doc");
  EXPECT_EQ(codePoints(got), 200u);
  EXPECT_TRUE(got.ends_with("ж.doc"));
  // Dots and spaces left at the cut are removed before the extension.
  std::string cut = std::string(195, 'b') + " . " + std::string(60, 'c') + ".txt";
  EXPECT_EQ(cleanComponent(cut), std::string(195, 'b') + ".txt");
}

TEST(CleanComponent, ShorteningNeverYieldsDeviceOrEmptyName) {
  EXPECT_EQ(cleanComponent("con" + std::string(300, ' ') + "x.txt"), "_con.txt");
  std::string dots = std::string(250, '.') + "x";
  std::string got = cleanComponent(dots);
  EXPECT_FALSE(got.empty());
}

TEST(CleanComponent, PrefixAfterShorteningLeavesNoTrailingSpace) {
  // U+3000 is white space around a device name but not trimmed at the end,
  // so the cut exposes "con"; making room for the "_" lands on the space.
  std::string ideo = "\xE3\x80\x80";
  std::string name = "con";
  for (int i = 0; i < 195; ++i) name += ideo;
  name += " " + ideo + std::string(10, 'b');
  std::string want = "_con";
  for (int i = 0; i < 195; ++i) want += ideo;
  std::string got = cleanComponent(name);
  EXPECT_EQ(got, want);
  EXPECT_EQ(cleanComponent(got), got);
}

struct RelCase {
  std::string in;
  std::string want;  // empty: an error with wantKey
  std::string wantKey;
};

TEST(CleanRel, CleansEachPartAndReportsErrorKeys) {
  std::string deep, tooDeep;
  for (int i = 0; i < 64; ++i) deep += "d/";
  tooDeep = deep + "x";
  const RelCase cases[] = {
      {"a/b/c.txt", "a/b/c.txt", ""},
      {"a\\b\\c.txt", "a/b/c.txt", ""},
      {"/abs//./x/", "abs/x", ""},
      {"./a/./b", "a/b", ""},
      {"a/../b", "", "bad_path"},
      {"..", "", "bad_path"},
      {"a/...", "a/_", ""},
      {"", "", "empty_name"},
      {"/././/", "", "empty_name"},
      {deep, deep.substr(0, deep.size() - 1), ""},
      {tooDeep, "", "too_deep"},
      {"con/aux.txt", "_con/_aux.txt", ""},
      {".talmora-transfer-temp/x.part", "_.talmora-transfer-temp/x.part", ""},
      {".TALMORA-Transfer-Temp", "_.TALMORA-Transfer-Temp", ""},
      {"sub/.talmora-transfer-temp", "sub/.talmora-transfer-temp", ""},
      // A run of invalid bytes becomes one "_", so it cannot hide a separator.
      {"a\xff\xfe/b", "a_/b", ""},
      {"\xc0\xaf../x", "_/x", ""},
  };
  for (const auto& c : cases) {
    auto r = cleanRel(c.in);
    if (c.wantKey.empty()) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().key;
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r.ok()) << c.in << " gave " << *r;
      EXPECT_EQ(r.error().key, c.wantKey) << c.in;
    }
  }
}

// Whatever comes in, a cleaned path stays below its base folder.
TEST(CleanRel, ResultsAreAlwaysSafeForRandomInput) {
  std::mt19937 rng(12345);
  const std::string alphabet = std::string("./\\.:*?<>|\"aZ \x01\x7f\xff\xc3\xa9\xe2\x82", 22) + "con";
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    int len = static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) in += alphabet[rng() % alphabet.size()];
    auto r = cleanRel(in);
    if (!r.ok()) {
      EXPECT_TRUE(r.error().key == "bad_path" || r.error().key == "empty_name") << r.error().key;
      continue;
    }
    const std::string& p = *r;
    ASSERT_TRUE(validUTF8(p)) << in;
    ASSERT_FALSE(p.empty());
    ASSERT_NE(p[0], '/');
    ASSERT_EQ(p.find('\\'), std::string::npos);
    size_t start = 0;
    while (start <= p.size()) {
      size_t end = p.find('/', start);
      if (end == std::string::npos) end = p.size();
      std::string part = p.substr(start, end - start);
      ASSERT_FALSE(part.empty()) << in;
      ASSERT_NE(part, "..") << in;
      ASSERT_NE(part, ".") << in;
      ASSERT_NE(part.back(), '.') << in;
      ASSERT_EQ(cleanComponent(part), part) << in;  // already clean: cleaning is idempotent
      start = end + 1;
    }
  }
}

TEST(ReservedNames, HoldsExactlyTheTwentyTwoDevices) {
  int n = 0;
  for (auto s : {"CON", "PRN", "AUX", "NUL"}) n += isReservedName(s);
  for (int i = 1; i <= 9; ++i) {
    n += isReservedName("COM" + std::to_string(i));
    n += isReservedName("LPT" + std::to_string(i));
  }
  EXPECT_EQ(n, 22);
  EXPECT_FALSE(isReservedName("COM0"));
  EXPECT_FALSE(isReservedName("con"));
  EXPECT_FALSE(isReservedName("CONIN$"));
}

}  // namespace
}  // namespace talmora
