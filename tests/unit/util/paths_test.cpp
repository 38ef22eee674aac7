#include "talmora/util/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "talmora/util/errors.h"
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
  // The 200 are code points: 200 two-byte "é" would be 400 bytes, so the
  // byte limit cuts first; a mix of 1-byte letters and a few "é" fits both.
  std::string mixed;
  for (int i = 0; i < 250; ++i) mixed += i % 10 == 0 ? "é" : "a";
  std::string got = cleanComponent(mixed + ".doc");
  EXPECT_EQ(codePoints(got), 200u);
  EXPECT_LE(got.size(), 255u);
  EXPECT_TRUE(got.ends_with("a.doc"));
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
  // U+3000 and U+00A0 are white space around a device name but not trimmed
  // at the end, so the cut at 255 bytes exposes "con"; making room for the
  // "_" then lands on the space.
  std::string ideo = "\xE3\x80\x80", nbsp = "\xC2\xA0";
  std::string name = "con";
  for (int i = 0; i < 83; ++i) name += ideo;
  name += " " + nbsp + std::string(10, 'b');  // the cut falls right after the NBSP
  std::string want = "_con";
  for (int i = 0; i < 83; ++i) want += ideo;
  std::string got = cleanComponent(name);
  EXPECT_EQ(got, want);
  EXPECT_EQ(cleanComponent(got), got);
}

std::string times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Linux takes 255 bytes per name: long names in multi-byte scripts are cut
// on a character boundary, keeping the extension.
TEST(CleanComponent, CutsToTheBytesLinuxTakesOnACharacterBoundary) {
  const std::string ya = "Я", emoji = "\xF0\x9F\x98\x80", euro = "\xE2\x82\xAC";
  const ComponentCase cases[] = {
      // 264 bytes in 134 characters: within 200 characters, over 255 bytes.
      {times(130, ya) + ".txt", times(125, ya) + ".txt"},
      {times(125, ya) + ".txt", times(125, ya) + ".txt"},  // 254 bytes stay
      {times(125, ya) + "a.txt", times(125, ya) + "a.txt"},  // exactly 255
      {times(126, ya) + ".txt", times(125, ya) + ".txt"},   // 256
      // Room for 251 bytes before ".txt": a 4-byte character that does not
      // fit whole is left out whole.
      {"a" + times(70, emoji) + ".txt", "a" + times(62, emoji) + ".txt"},
      {"ab" + times(70, emoji) + ".txt", "ab" + times(62, emoji) + ".txt"},
      {"abc" + times(70, emoji) + ".txt", "abc" + times(62, emoji) + ".txt"},  // exactly 251
      {"abcd" + times(70, emoji) + ".txt", "abcd" + times(61, emoji) + ".txt"},
      {times(100, euro) + ".pdf", times(83, euro) + ".pdf"},
      // An extension of 20 characters with its dot (77 bytes) is kept ...
      {times(100, ya) + "." + times(19, emoji), times(89, ya) + "." + times(19, emoji)},
      // ... one of 21 is no extension: the whole name is cut, even inside
      // what looked like one.
      {times(100, ya) + "." + times(20, emoji), times(100, ya) + "." + times(13, emoji)},
      // Dots and spaces at the cut go before the extension is put back.
      {times(125, ya) + " ." + times(10, ya) + ".txt", times(125, ya) + ".txt"},
  };
  for (const auto& c : cases) {
    std::string got = cleanComponent(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_LE(got.size(), kMaxNameBytes) << c.in;
    EXPECT_TRUE(validUTF8(got)) << c.in;
    EXPECT_EQ(cleanComponent(got), got) << c.in;
  }
}

TEST(CutUTF8, NeverEndsInsideACharacter) {
  const std::string s = "a\xD0\xAF\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1 + 2 + 3 + 4 bytes
  const size_t want[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (size_t max = 0; max < std::size(want); ++max) EXPECT_EQ(cutUTF8(s, max), s.substr(0, want[max])) << max;
}

struct RelCase {
  std::string in;
  std::string want;  // empty: an error with wantErr
  std::optional<utilError> wantErr;
};

TEST(CleanRel, CleansEachPartAndReportsErrorCodes) {
  std::string deep, tooDeep;
  for (int i = 0; i < 64; ++i) deep += "d/";
  tooDeep = deep + "x";
  const RelCase cases[] = {
      {"a/b/c.txt", "a/b/c.txt", std::nullopt},
      {"a\\b\\c.txt", "a/b/c.txt", std::nullopt},
      {"/abs//./x/", "abs/x", std::nullopt},
      {"./a/./b", "a/b", std::nullopt},
      {"a/../b", "", utilError::bad_path},
      {"..", "", utilError::bad_path},
      {"a/...", "a/_", std::nullopt},
      {"", "", utilError::empty_name},
      {"/././/", "", utilError::empty_name},
      {deep, deep.substr(0, deep.size() - 1), std::nullopt},
      {tooDeep, "", utilError::too_deep},
      {"con/aux.txt", "_con/_aux.txt", std::nullopt},
      {".talmora-transfer-temp/x.part", "_.talmora-transfer-temp/x.part", std::nullopt},
      {".TALMORA-Transfer-Temp", "_.TALMORA-Transfer-Temp", std::nullopt},
      {"sub/.talmora-transfer-temp", "sub/.talmora-transfer-temp", std::nullopt},
      // A run of invalid bytes becomes one "_", so it cannot hide a separator.
      {"a\xff\xfe/b", "a_/b", std::nullopt},
      {"\xc0\xaf../x", "_/x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = cleanRel(c.in);
    if (!c.wantErr) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().key;
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r.ok()) << c.in << " gave " << *r;
      EXPECT_EQ(r.error().ec, *c.wantErr) << c.in;
      // The key stays the message key the answers carry.
      EXPECT_EQ(r.error().key, msgKey(*c.wantErr)) << c.in;
    }
  }
}

// The codes are their own category: an errno of the same value is not one,
// and each code's message is its key.
TEST(UtilError, CodesAreTheirOwnCategoryWithTheirKeys) {
  for (utilError e : {utilError::bad_path, utilError::empty_name, utilError::too_deep}) {
    std::error_code ec = e;
    EXPECT_STREQ(ec.category().name(), "talmora.util");
    EXPECT_EQ(ec.message(), msgKey(e));
    EXPECT_NE(ec, std::error_code(static_cast<int>(e), std::generic_category()));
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
      EXPECT_TRUE(r.error().ec == utilError::bad_path || r.error().ec == utilError::empty_name) << r.error().key;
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
