#include "talmora/updfmt/version.h"

#include <gtest/gtest.h>

namespace talmora::updfmt {
namespace {

TEST(ParseVersion, AcceptsTwoToFourPartsPaddedWithZeros) {
  struct Case {
    const char* text;
    Version want;
  } cases[] = {
      {"v3.2", {3, 2, 0, 0}},       {" 3.2.1 ", {3, 2, 1, 0}},   {"3.2.1.0", {3, 2, 1, 0}},
      {"\t3.2\n", {3, 2, 0, 0}},    {"v10.0.0.7", {10, 0, 0, 7}}, {"007.1", {7, 1, 0, 0}},
      {"+3.2", {3, 2, 0, 0}},       {"-0.1", {0, 1, 0, 0}},       {" v3.2 ", {3, 2, 0, 0}},
      {"9223372036854775807.0", {INT64_MAX, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto v = ParseVersion(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.want) << c.text;
  }
}

TEST(ParseVersion, RejectsTextThatIsNotAVersion) {
  const char* cases[] = {"3",     "1.2.3.4.5", "V3.2", "3..1", "3.-1",  "",        "v",    "3.2.",
                         ".3.2",  "3.2a",      "vv3.2", "3. 2", "v 3.2", "3,2",     "3.+",  "3.2.1.0.0",
                         "3.0x1", "9223372036854775808.0", "3.2 beta", "\xEF\xBC\x93.2"};
  for (const char* c : cases) EXPECT_FALSE(ParseVersion(c).has_value()) << '"' << c << '"';
}

TEST(Newer, ComparesPartsFromTheLeftAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"3.2.10", "3.2.9", true},  {"3.2.9", "3.2.10", false}, {"3.10", "3.9", true},
      {"3.2.1", "v3.2.1.0", false}, {"v3.2.1.0", "3.2.1", false}, {"3.2.1.1", "3.2.1", true},
      {"4.0", "3.99.99.99", true}, {"3.2.2", "3.2.1", true},   {"3.2.1", "3.2.2", false},
      {"3", "1.0", false},         {"2.0", "V1.0", false},      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Newer(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace talmora::updfmt
