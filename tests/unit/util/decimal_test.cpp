#include "talmora/util/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace talmora {
namespace {

TEST(ParseDecimal64, TakesSignedDecimalsOnly) {
  struct Case {
    std::string in;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"123", 123},
      {"-5", -5},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"1.0", std::nullopt},
      {" 1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDecimal64(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace talmora
