#include <gtest/gtest.h>

#include <string>

#include "talmora/util/base64.h"
#include "talmora/util/crypto.h"
#include "talmora/util/json.h"
#include "talmora/util/utf.h"

namespace talmora {
namespace {

TEST(Base64, RoundTripsEveryLengthUpToSeven) {
  std::string bytes = std::string("\x00\xff\x10\x80zq\x7f", 7);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    std::string in = bytes.substr(0, n);
    auto back = base64Decode(base64Encode(in));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, in) << n;
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
}

TEST(Base64, DecodeRejectsAnythingNonCanonical) {
  const char* bad[] = {
      "Zm9",       // length not a multiple of 4
      "Zm9v\n",    // white space
      "Zm-v",      // URL alphabet
      "Zm_v",
      "Z===",      // too much padding
      "Zm=v",      // padding inside a group
      "Zm8=Zm8=",  // padding before the end
      "Zm9=",      // non-zero trailing bits ("fo" is Zm8=)
      "Zh==",      // same with two pad characters
      "Zm9v YmFy",
  };
  for (const char* s : bad) EXPECT_FALSE(base64Decode(s)) << s;
  EXPECT_EQ(base64Decode(""), std::string());
}

TEST(SanitizeUTF8, ReplacesInvalidSequencesAndKeepsValidText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"ж€😀", "ж€😀"},
      {"a\xffz", "a\xEF\xBF\xBDz"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"x\xE2\x82", "x\xEF\xBF\xBD"},  // truncated at the end: one maximal subpart
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeUTF8(c.in), c.want);
    EXPECT_TRUE(validUTF8(sanitizeUTF8(c.in)));
  }
  EXPECT_FALSE(validUTF8("\xC0\xAF"));
}

TEST(EncodeJSON, EscapesHtmlCharactersAndEndsWithOneNewline) {
  json v = json::object();
  v["b"] = "<script>&</script>";
  v["a"] = 1;
  EXPECT_EQ(encodeJSON(v), "{\"a\":1,\"b\":\"\\u003cscript\\u003e\\u0026\\u003c/script\\u003e\"}\n");
  ordered_json r;
  r["z"] = true;
  r["a"] = "x";
  EXPECT_EQ(encodeJSON(r), "{\"z\":true,\"a\":\"x\"}\n");
}

TEST(EncodeJSON, ReplacesInvalidUTF8InsteadOfFailing) {
  json v = std::string("a\xff");
  EXPECT_EQ(encodeJSON(v), "\"a\xEF\xBF\xBD\"\n");
  auto back = parseJSON(std::string("{\"k\":\"\xff\"}"));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["k"], "\xEF\xBF\xBD");
  EXPECT_FALSE(parseJSON("{\"k\":"));
}

TEST(ParseJSON, LoneSurrogateEscapesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("a\ud800b")", "a" + fffd + "b"},
      {R"("\udc00")", fffd},
      {R"("\uD83D")", fffd},                      // a high half at the end
      {R"("\ud83d\u0041")", fffd + "A"},        // a high half before a plain character
      {R"("\udc00\ud800")", fffd + fffd},       // halves in the wrong order
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a proper pair stays one character
      {R"("\\ud800")", "\\ud800"},                // an escaped backslash, not an escape
      {R"("\u00e9\n")", "\xC3\xA9\n"},
  };
  for (const auto& c : cases) {
    auto v = parseJSON(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(v->get<std::string>(), c.want) << c.in;
  }
  // One odd name leaves the rest of the document alone.
  auto plan = parseJSON(R"([{"p":"a\ud800b.txt","s":1},{"p":"ok.txt","s":2}])");
  ASSERT_TRUE(plan);
  EXPECT_EQ((*plan)[0]["p"], "a" + fffd + "b.txt");
  EXPECT_EQ((*plan)[1]["p"], "ok.txt");
  EXPECT_FALSE(parseJSON(R"("\u12")"));  // malformed escapes are still refused
  EXPECT_FALSE(parseJSON(R"({"k":\ud800})"));
  // The program's own files are taken as they are or not at all.
  EXPECT_FALSE(parseStrictJSON(R"("a\ud800b")"));
  EXPECT_FALSE(parseStrictJSON("\"a\xff\""));
  EXPECT_EQ(parseStrictJSON(R"("\ud83d\ude00")")->get<std::string>(), "\xF0\x9F\x98\x80");
}

TEST(ConstantTimeEqual, ComparesLengthAndEveryByte) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("token", "token"));
  EXPECT_FALSE(constantTimeEqual("token", "tokem"));
  EXPECT_FALSE(constantTimeEqual("token", "token2"));
  EXPECT_FALSE(constantTimeEqual("token", ""));
  EXPECT_FALSE(constantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace talmora

TEST(TrimSpace, StripsUnicodeWhiteSpaceButNeverInvalidBytes) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n", ""},
      {"\xC2\xA0x\xE3\x80\x80", "x"},        // no-break space, ideographic space
      {"\xE2\x80\x8Ax\xE2\x80\x8B", "x\xE2\x80\x8B"},  // hair space trims, zero-width space is not white space
      {"\xFF x \xFF", "\xFF x \xFF"},         // invalid bytes stop the trim
      {" \xE2\x80", "\xE2\x80"},              // a truncated sequence is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(talmora::trimSpace(c.in), c.want) << c.in;
    EXPECT_EQ(talmora::isBlank(c.in), c.want.empty()) << c.in;
  }
}

TEST(TrimASCII, StripsOnlyTheNamedBytesAtEitherEnd) {
  using talmora::kASCIISpace;
  struct Case {
    std::string_view in, chars, want;
  } cases[] = {
      {" \t\r\n a b \v\f", kASCIISpace, "a b"},
      {"   ", kASCIISpace, ""},
      {"", kASCIISpace, ""},
      {"x", kASCIISpace, "x"},
      {" \ta\t \r\n", " \t", "a\t \r\n"},
      {"\xc2\xa0" "a" "\xc2\xa0", kASCIISpace, "\xc2\xa0" "a" "\xc2\xa0"},  // not ASCII white space
  };
  for (const Case& c : cases) EXPECT_EQ(talmora::trimASCII(c.in, c.chars), c.want) << c.in;
}

TEST(ReplaceInvalidRuns, ReplacesEachRunOnce) {
  EXPECT_EQ(talmora::replaceInvalidRuns("a\xFF\xFE" "b\xC3", "_"), "a_b_");
  EXPECT_EQ(talmora::replaceInvalidRuns("\xD0\x96", "_"), "\xD0\x96");
  EXPECT_EQ(talmora::replaceInvalidRuns("", "_"), "");
}

TEST(EscapeControls, ShowsControlsBidiMarksAndBadBytesAsEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // U+202E RIGHT-TO-LEFT OVERRIDE, U+202D LEFT-TO-RIGHT OVERRIDE.
      {"\xE2\x80\xAE" "evil\xE2\x80\xAD" "txt.exe", "\\u202Eevil\\u202Dtxt.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC", "\\u202A\\u202B\\u202C"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      // The marks: ARABIC LETTER MARK, LEFT-TO-RIGHT and RIGHT-TO-LEFT MARK.
      {"\xD8\x9C" "a\xE2\x80\x8E" "b\xE2\x80\x8F", "\\u061Ca\\u200Eb\\u200F"},
      // Their neighbours stay: U+061B, U+200D, U+2029, U+202F, U+2065, U+206A.
      {"\xD8\x9B\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xD8\x9B\xE2\x80\x8D\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      // C0 and DEL: a terminal sequence, a line break, a tab, a NUL.
      {"\x1B[2J\x1B]0;owned\x07", "\\x1B[2J\\x1B]0;owned\\x07"},
      {"a\r\nb\tc", "a\\x0D\\x0Ab\\x09c"},
      {std::string("x\0y", 3), "x\\x00y"},
      {"\x1F\x7F", "\\x1F\\x7F"},
      // C1, as UTF-8 (two bytes each): CSI, NEXT LINE, the first and the last.
      {"\xC2\x9B" "31m\xC2\x85", "\\u009B31m\\u0085"},
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\\u0080\\u009F\xC2\xA0"},
      // Bytes that are not UTF-8, each shown; a good sequence after them stays.
      {"a\xFF\xFE" "b", "a\\xFF\\xFEb"},
      {"\x9B" "31m", "\\x9B31m"},
      {"\xE2\x80", "\\xE2\\x80"},
      {"\xFF\xE2\x80\xAE", "\\xFF\\u202E"},
      {"\xC3\xD0\x96", "\\xC3\xD0\x96"},
      // Ordinary text, the backslash and four-byte characters as they are.
      {"Отчёт 2024\\v1.pdf", "Отчёт 2024\\v1.pdf"},
      {"\xF0\x9F\x93\x84 ~$%`'\"", "\xF0\x9F\x93\x84 ~$%`'\""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(talmora::escapeControls(c.in), c.want) << c.in;
}
