#include "talmora/updfmt/manifest.h"

#include <gtest/gtest.h>

namespace talmora::updfmt {
namespace {

Manifest decodeOk(std::string_view text) {
  auto m = decodeManifest(text);
  EXPECT_TRUE(m.ok()) << text << ": " << (m.ok() ? "" : m.error().text);
  return m.ok() ? *m : Manifest{};
}

TEST(Manifest, DecodesEveryFieldByItsKey) {
  Manifest m = decodeOk(R"({"product":"Talmora Transfer","version":"3.2.2","url":"a/b.exe","size":1234,
    "sha256":"AB","date":"2026-01-02","notesRu":"строка\nещё","notesEn":"line\nmore","sig":"c2ln"})");
  EXPECT_EQ(m.Product, "Talmora Transfer");
  EXPECT_EQ(m.Version, "3.2.2");
  EXPECT_EQ(m.URL, "a/b.exe");
  EXPECT_EQ(m.Size, 1234);
  EXPECT_EQ(m.SHA256, "AB");
  EXPECT_EQ(m.Date, "2026-01-02");
  EXPECT_EQ(m.NotesRU, "строка\nещё");
  EXPECT_EQ(m.NotesEN, "line\nmore");
  EXPECT_EQ(m.Sig, "c2ln");
}

TEST(Manifest, MatchesKeyNamesRegardlessOfLetterCase) {
  Manifest m = decodeOk(R"({"PRODUCT":"p","Version":"1.0","URL":"u","SiZe":5,"SHA256":"h","DATE":"d",
    "NOTESRU":"r","notesEN":"e","\u017Fig":"s"})");
  EXPECT_EQ(m.Product, "p");
  EXPECT_EQ(m.Version, "1.0");
  EXPECT_EQ(m.URL, "u");
  EXPECT_EQ(m.Size, 5);
  EXPECT_EQ(m.SHA256, "h");
  EXPECT_EQ(m.Date, "d");
  EXPECT_EQ(m.NotesRU, "r");
  EXPECT_EQ(m.NotesEN, "e");
  EXPECT_EQ(m.Sig, "s");
}

TEST(Manifest, RepeatedKeyTakesTheLastValueInDocumentOrder) {
  EXPECT_EQ(decodeOk(R"({"version":"1.0","VERSION":"2.0","version":"3.0"})").Version, "3.0");
  EXPECT_EQ(decodeOk(R"({"version":"1.0","VERSION":"2.0"})").Version, "2.0");
}

TEST(Manifest, IgnoresUnknownKeysAndLeavesMissingOrNullFieldsEmpty) {
  Manifest m = decodeOk(R"({"extra":{"version":"9.9","size":[1,{"x":null}]},"list":[1,2],
    "version":"3.2","size":null,"url":null,"channel":"beta"})");
  EXPECT_EQ(m.Version, "3.2");
  EXPECT_EQ(m.Size, 0);
  EXPECT_EQ(m.URL, "");
  EXPECT_EQ(m.Product, "");
  EXPECT_EQ(decodeOk("{}"), Manifest{});
  EXPECT_EQ(decodeOk(" null "), Manifest{});
}

TEST(Manifest, RefusesValuesOfTheWrongType) {
  const char* cases[] = {
      R"({"size":1.5})",       R"({"size":"12"})",       R"({"size":1e3})",
      R"({"size":9223372036854775808})", R"({"size":true})", R"({"version":3})",
      R"({"product":false})",  R"({"sig":[]})",          R"({"url":{}})",
      R"({"notesEn":["a"]})",  R"({"size":12.0})",
  };
  for (const char* c : cases) EXPECT_FALSE(decodeManifest(c).ok()) << c;
}

TEST(Manifest, KeepsTheFullSignedRangeOfSize) {
  EXPECT_EQ(decodeOk(R"({"size":9223372036854775807})").Size, INT64_MAX);
  EXPECT_EQ(decodeOk(R"({"size":-9223372036854775808})").Size, INT64_MIN);
  EXPECT_EQ(decodeOk(R"({"size":-0})").Size, 0);
}

TEST(Manifest, RefusesTextThatIsNotOneJSONObject) {
  const char* cases[] = {"", "   ", "{", R"({"version":"1.0",})", "[1]", R"("3.2")", "12", "{} {}",
                         "{\"version\":\"a\nb\"}", "{'version':'1'}"};
  for (const char* c : cases) EXPECT_FALSE(decodeManifest(c).ok()) << '"' << c << '"';
}

TEST(Manifest, ReplacesInvalidUtf8InTexts) {
  EXPECT_EQ(decodeOk("{\"date\":\"a\xFF" "b\"}").Date, "a\xEF\xBF\xBD" "b");
}

TEST(Manifest, DecodingIntoARecordOverwritesOnlyTheFieldsPresent) {
  Manifest m;
  ASSERT_TRUE(decodeManifestInto(R"({"version":"1.0","size":7,"date":"d1"})", m).ok());
  ASSERT_TRUE(decodeManifestInto(R"({"version":"2.0","url":"u"})", m).ok());
  EXPECT_EQ(m.Version, "2.0");
  EXPECT_EQ(m.Size, 7);
  EXPECT_EQ(m.Date, "d1");
  EXPECT_EQ(m.URL, "u");
}

TEST(Manifest, JSONFormRoundTripsWithKeysInTableOrder) {
  Manifest m{"Talmora Transfer", "3.2.2", "x.exe", 42, "AA", "today", "раз\nдва", "<one> & \"two\"\n", "sig=="};
  std::string text = encodeJSON(manifestJSON(m));
  EXPECT_EQ(text.rfind(R"({"product":)", 0), 0u);
  EXPECT_LT(text.find("\"notesEn\""), text.find("\"sig\""));
  EXPECT_EQ(decodeOk(text), m);
}

}  // namespace
}  // namespace talmora::updfmt
