#include "talmora/util/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace talmora {
namespace {

TEST(Crc32, MatchesTheCheckValueOfTheZipPolynomial) {
  EXPECT_EQ(crc32Update(0, "123456789", 9), 0xcbf43926u);
  EXPECT_EQ(crc32Update(0, "", 0), 0u);
}

TEST(Crc32, InPiecesEqualsAtOnce) {
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  const uint32_t whole = crc32Update(0, data.data(), data.size());
  uint32_t c = 0;
  for (size_t at = 0; at < data.size(); at += 4099) c = crc32Update(c, data.data() + at, std::min<size_t>(4099, data.size() - at));
  EXPECT_EQ(c, whole);
}

}  // namespace
}  // namespace talmora
