#include "talmora/platform/x11_keymap.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

#include "talmora/desk/keys.h"

namespace talmora::platform {
namespace {

TEST(X11Keymap, EveryKeyOfTheTableMapsBothWaysToADistinctCode) {
  std::set<uint16_t> codes;
  for (const auto& row : desk::keyTable()) {
    auto code = hidToLinuxKey(row.hid);
    ASSERT_TRUE(code) << row.name;
    EXPECT_TRUE(codes.insert(*code).second) << row.name << " shares code " << *code;
    EXPECT_EQ(linuxKeyToHID(*code), row.hid) << row.name;
    auto kc = hidToXKeycode(row.hid);
    ASSERT_TRUE(kc) << row.name;
    EXPECT_EQ(*kc, *code + 8) << row.name;
    EXPECT_EQ(xKeycodeToHID(*kc), row.hid) << row.name;
  }
  EXPECT_EQ(codes.size(), 104u);
}

TEST(X11Keymap, KeysOutsideTheTableAreUnknown) {
  for (uint16_t hid : {0x00, 0x01, 0x32, 0x48, 0x64, 0x66, 0x68, 0x73, 0xDF, 0xE8, 0xFF, 0x100, 0xFFFF}) {
    EXPECT_FALSE(hidToLinuxKey(hid)) << hid;
    EXPECT_FALSE(hidToXKeycode(hid)) << hid;
  }
  for (unsigned kc : {0u, 7u, 8u + KEY_102ND, 8u + KEY_F13, 8u + KEY_PAUSE, 256u, 1000u}) {
    EXPECT_FALSE(xKeycodeToHID(kc)) << kc;
  }
}

TEST(X11Keymap, KeysWhoseNamesDifferBetweenTheTables) {
  struct Case {
    uint16_t hid;
    uint16_t code;
  } cases[] = {
      {0x46, KEY_SYSRQ},      {0x65, KEY_COMPOSE},   {0x67, KEY_KPEQUAL},   {0x54, KEY_KPSLASH},
      {0x55, KEY_KPASTERISK}, {0x63, KEY_KPDOT},     {0x62, KEY_KP0},       {0x59, KEY_KP1},
      {0x34, KEY_APOSTROPHE}, {0x35, KEY_GRAVE},     {0x2F, KEY_LEFTBRACE}, {0x4B, KEY_PAGEUP},
      {0xE3, KEY_LEFTMETA},   {0xE7, KEY_RIGHTMETA}, {0xE6, KEY_RIGHTALT},  {0xE4, KEY_RIGHTCTRL},
  };
  for (auto c : cases) EXPECT_EQ(hidToLinuxKey(c.hid), c.code) << std::hex << c.hid;
}

}  // namespace
}  // namespace talmora::platform
