#include "talmora/platform/win32_keymap.h"

#include <gtest/gtest.h>

#include <set>

#include "talmora/desk/keys.h"
#include "talmora/platform/win32_mousemap.h"

namespace talmora::platform {
namespace {

constexpr uint32_t kScanCode = 0x0008, kExtendedKey = 0x0001, kKeyUp = 0x0002;

// What a low-level hook reports for a key pressed by scan code: its scan
// code, and the extended flag for E0 keys and for NumLock.
uint32_t hookFlags(const desk::KeyRow& row) { return row.scan.ext || row.hid == 0x53 ? kHookExtended : 0; }

TEST(Win32Keymap, EveryKeyOfTheTableGoesOutAndComesBackAsItself) {
  std::set<uint32_t> seen;
  for (const auto& row : desk::keyTable()) {
    auto down = hidToWinKeyRecord(row.hid, true);
    auto up = hidToWinKeyRecord(row.hid, false);
    ASSERT_TRUE(down && up) << row.name;
    EXPECT_EQ(down->scan, row.scan.code) << row.name;
    EXPECT_EQ(down->flags, kScanCode | (row.scan.ext ? kExtendedKey : 0)) << row.name;
    EXPECT_EQ(up->flags, down->flags | kKeyUp) << row.name;
    EXPECT_TRUE(seen.insert(down->scan | (down->flags & kExtendedKey) << 8).second) << row.name << " shares its code";
    // As Windows reports the key (virtual key unknown, as for scan-code input).
    EXPECT_EQ(winHookKeyToHID(0, row.scan.code, hookFlags(row)), row.hid) << row.name;
    // As injected by scan code and seen again with the flags we sent.
    EXPECT_EQ(winHookKeyToHID(0, down->scan, down->flags & kExtendedKey), row.hid) << row.name;
  }
  EXPECT_EQ(seen.size(), 104u);
}

TEST(Win32Keymap, HookRecordsAsTheEngineSeesThem) {
  struct Case {
    const char* what;
    uint32_t vk, scan, flags;
    std::optional<uint16_t> hid;
  } cases[] = {
      {"right Control", 0xA3, 0x1D, kHookExtended, 0xE4},
      {"left Control", 0xA2, 0x1D, 0, 0xE0},
      {"Up", 0x26, 0x48, kHookExtended, 0x52},
      {"keypad 8 (Up without E0)", 0x68, 0x48, 0, 0x60},
      {"keypad Enter", 0x0D, 0x1C, kHookExtended, 0x58},
      {"NumLock, which Windows reports as extended", 0x90, 0x45, kHookExtended, 0x53},
      {"NumLock by scan code", 0, 0x45, 0, 0x53},
      {"Pause, which Windows reports with NumLock's scan code", 0x13, 0x45, 0, std::nullopt},
      {"the 102nd key, outside the table", 0xE2, 0x56, 0, std::nullopt},
      {"an extended code no key has", 0, 0x1E, kHookExtended, std::nullopt},
      {"scan code 0 (a virtual key only)", 0x41, 0, 0, std::nullopt},
      {"injected, Alt down and key-up flags do not matter", 0x41, 0x1E, 0x10 | 0x20 | 0x80, 0x04},
      {"only the low byte of the scan code counts", 0x41, 0x1E1E, 0, 0x04},
  };
  for (const auto& c : cases) EXPECT_EQ(winHookKeyToHID(c.vk, c.scan, c.flags), c.hid) << c.what;
}

TEST(Win32Keymap, KeysOutsideTheTableAreNotInjected) {
  for (uint16_t hid : {0x00, 0x01, 0x32, 0x48, 0x64, 0x66, 0x68, 0xE8, 0xFF, 0x100, 0xFFFF}) {
    EXPECT_FALSE(hidToWinKeyRecord(hid, true)) << hid;
  }
}

TEST(Win32Mousemap, ButtonsAsSendInputRecords) {
  struct Case {
    uint8_t button;
    uint32_t downFlags, upFlags, data;
  } cases[] = {{1, 0x0002, 0x0004, 0}, {2, 0x0008, 0x0010, 0}, {3, 0x0020, 0x0040, 0},
               {4, 0x0080, 0x0100, 1}, {5, 0x0080, 0x0100, 2}};
  for (auto c : cases) {
    EXPECT_EQ(winButtonRecord(c.button, true), (WinMouseRecord{0, 0, c.data, c.downFlags})) << int(c.button);
    EXPECT_EQ(winButtonRecord(c.button, false), (WinMouseRecord{0, 0, c.data, c.upFlags})) << int(c.button);
  }
  for (uint8_t b : {0, 6, 255}) EXPECT_FALSE(winButtonRecord(b, true)) << int(b);
  EXPECT_EQ(winMoveRecord(-3, 7), (WinMouseRecord{-3, 7, 0, 0x0001}));
}

TEST(Win32Mousemap, WheelRecordsVerticalFirst) {
  auto both = winWheelRecords(120, -240);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], (WinMouseRecord{0, 0, static_cast<uint32_t>(-240), 0x0800}));
  EXPECT_EQ(both[1], (WinMouseRecord{0, 0, 120, 0x1000}));
  EXPECT_EQ(winWheelRecords(-120, 0), (std::vector<WinMouseRecord>{{0, 0, static_cast<uint32_t>(-120), 0x1000}}));
  EXPECT_EQ(winWheelRecords(0, 360), (std::vector<WinMouseRecord>{{0, 0, 360, 0x0800}}));
  EXPECT_TRUE(winWheelRecords(0, 0).empty());
}

TEST(Win32Mousemap, TheHoldPointIsTheMiddleOfTheVirtualScreen) {
  EXPECT_EQ(winHoldPoint({-1920, 0, 3840, 1080}), (desk::Point{0, 540}));
  EXPECT_EQ(winHoldPoint({0, 0, 1280, 1024}), (desk::Point{640, 512}));
  EXPECT_EQ(winHoldPoint({0, 0, 1281, 1025}), (desk::Point{640, 512})) << "halves round toward zero";
  EXPECT_EQ(winHoldPoint({-1921, -7, 1, 3}), (desk::Point{-1921, -6}));
}

TEST(Win32Mousemap, HookMessagesAsTheEngineSeesThem) {
  using K = WinHookMouse;
  struct Case {
    uint32_t msg, data;
    K::Kind kind;
    uint8_t button;
    bool down;
    int32_t dx, dy;
  } cases[] = {
      {0x0200, 0, K::Move, 0, false, 0, 0},
      {0x0201, 0, K::Button, 1, true, 0, 0},        {0x0202, 0, K::Button, 1, false, 0, 0},
      {0x0204, 0, K::Button, 2, true, 0, 0},        {0x0205, 0, K::Button, 2, false, 0, 0},
      {0x0207, 0, K::Button, 3, true, 0, 0},        {0x0208, 0, K::Button, 3, false, 0, 0},
      {0x020B, 0x00010000, K::Button, 4, true, 0, 0}, {0x020C, 0x00010000, K::Button, 4, false, 0, 0},
      {0x020B, 0x00020000, K::Button, 5, true, 0, 0}, {0x020C, 0x00020000, K::Button, 5, false, 0, 0},
      {0x020A, 0x00780000, K::Wheel, 0, false, 0, 120},
      {0x020A, 0xFF100000, K::Wheel, 0, false, 0, -240},
      {0x020E, 0xFF880000, K::Wheel, 0, false, -120, 0},
      {0x020E, 0x0078FFFF, K::Wheel, 0, false, 120, 0},  // the low word is not the amount
      {0x0203, 0, K::Other, 0, false, 0, 0},  // a double click: not a low-level hook message
      {0x020D, 0, K::Other, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    WinHookMouse m = winHookMouse(c.msg, c.data);
    SCOPED_TRACE(::testing::Message() << std::hex << c.msg << " " << c.data);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.button, c.button);
    EXPECT_EQ(m.down, c.down);
    EXPECT_EQ(m.dx, c.dx);
    EXPECT_EQ(m.dy, c.dy);
  }
}

}  // namespace
}  // namespace talmora::platform
