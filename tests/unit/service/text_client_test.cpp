#include "talmora/service/text/text_client.h"

#include <gtest/gtest.h>

#include <string>

namespace talmora {
namespace {

TEST(TextHelpers, DeviceKindTakesTheFirstMatchingWord) {
  struct Case {
    std::string ua, kind;
  } cases[] = {
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "iPhone"},
      {"Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)", "iPad"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8)", "Android"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "Mac"},
      {"Something Mac OS X", "Mac"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"},
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)", "Chromebook"},
      {"Mozilla/5.0 (X11; Linux x86_64)", "Linux"},
      {"curl/8.0", ""},
      {"iphone Linux", "Linux"},  // case matters
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(deviceKind(c.ua), c.kind) << c.ua;
}

TEST(TextHelpers, CleanCIDKeepsLettersAndDigitsOfTheFirst32Bytes) {
  EXPECT_EQ(cleanCID("ab-cd_12"), "abcd12");
  EXPECT_EQ(cleanCID(""), "");
  EXPECT_EQ(cleanCID(std::string(31, 'a') + "-bbbb"), std::string(31, 'a'));
  EXPECT_EQ(cleanCID(std::string(40, 'z')), std::string(32, 'z'));
  EXPECT_EQ(cleanCID("\xD0\xB6x<>\"1"), "x1");
}

TEST(TextHelpers, AuthorAndRateKeyDependOnHostAndDevice) {
  EXPECT_EQ(textFrom(true, "desk-pc", "127.0.0.1", "Mozilla (X11; Linux)"), "desk-pc");
  EXPECT_EQ(textFrom(true, "", "127.0.0.1", ""), "Linux");
  EXPECT_EQ(textFrom(false, "desk-pc", "192.168.1.23", "Mozilla (iPhone; like Mac OS X)"), "iPhone · 192.168.1.23");
  EXPECT_EQ(textFrom(false, "desk-pc", "192.168.1.23", "curl/8"), "192.168.1.23");
  EXPECT_EQ(textRLKey(true, "127.0.0.1"), "host");
  EXPECT_EQ(textRLKey(false, "10.1.2.3"), "10.1.2.3");
}

}  // namespace
}  // namespace talmora
