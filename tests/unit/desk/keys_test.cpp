#include "talmora/desk/keys.h"

#include <gtest/gtest.h>

#include <set>

namespace talmora::desk {
namespace {

TEST(KeyTable, HoldsOneHundredAndFourRowsWithoutDuplicates) {
  auto rows = keyTable();
  ASSERT_EQ(rows.size(), 104u);
  std::set<std::string_view> names;
  std::set<uint16_t> hids;
  std::set<std::pair<uint8_t, bool>> scans;
  for (const auto& r : rows) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    EXPECT_TRUE(hids.insert(r.hid).second) << r.name;
    EXPECT_TRUE(scans.insert({r.scan.code, r.scan.ext}).second) << r.name;
  }
}

TEST(KeyTable, EveryRowRoundTripsThroughAllThreeLookups) {
  for (const auto& r : keyTable()) {
    EXPECT_EQ(HIDByName(r.name), r.hid) << r.name;
    auto scan = HIDToWinScan(r.hid);
    ASSERT_TRUE(scan) << r.name;
    EXPECT_EQ(*scan, r.scan) << r.name;
    EXPECT_EQ(WinScanToHID(*scan), r.hid) << r.name;
  }
}

TEST(KeyTable, ExtendedFlagSeparatesLeftAndRightKeys) {
  struct Case {
    WinScan scan;
    std::optional<uint16_t> hid;
  } cases[] = {
      {{0x1D, false}, 0xE0}, {{0x1D, true}, 0xE4},  {{0x38, false}, 0xE2}, {{0x38, true}, 0xE6},
      {{0x1C, false}, 0x28}, {{0x1C, true}, 0x58},  {{0x37, false}, 0x55}, {{0x37, true}, 0x46},
      {{0x48, true}, 0x52},  {{0x48, false}, 0x60}, {{0x5B, true}, 0xE3},  {{0x5B, false}, std::nullopt},
      {{0x00, false}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WinScanToHID(c.scan), c.hid) << int(c.scan.code) << " ext " << c.scan.ext;
  EXPECT_EQ(HIDToWinScan(0x52), (WinScan{0x48, true}));  // Up
  EXPECT_EQ(HIDToWinScan(0x44), (WinScan{0x57, false}));  // F11
  EXPECT_EQ(HIDToWinScan(0x67), (WinScan{0x59, false}));  // KpEqual
}

TEST(KeyTable, UsagesOutsideTheTableAreUnknown) {
  for (uint16_t hid : {0x00, 0x32, 0x48, 0x64, 0x66, 0x68, 0xE8, 0xFFFF})
    EXPECT_FALSE(HIDToWinScan(hid)) << hid;
  EXPECT_FALSE(HIDByName("home"));  // names are exact; canonKeyName spells them
  EXPECT_FALSE(HIDByName(""));
}

TEST(CanonKeyName, SpellsAliasesAndFixesLetterCase) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"end", "End"},        {"ESC", "Escape"},      {"escape", "Escape"}, {"HOME", "Home"},
      {"pgdn", "PageDown"},  {"PageDown", "PageDown"}, {"PGUP", "PageUp"},  {"pageup", "PageUp"},
      {"space", "Space"},    {"l", "L"},             {"x", "X"},           {"7", "7"},
      {"f12", "F12"},        {"KP5", "Kp5"},         {"capslock", "Capslock"}, {"APPLICATION", "Application"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonKeyName(c.in), c.out) << c.in;
}

TEST(ParseHotkey, ReadsModifiersAndTheLastKnownKey) {
  struct Case {
    const char* text;
    Hotkey want;
  } cases[] = {
      {" ctrl + ALT + pgdn ", {true, true, false, false, 0x4E}},
      {"Shift+CapsLock", {false, false, true, false, 0}},
      {"Win+F12", {false, false, false, true, 0x45}},
      {"Ctrl+A+B", {true, false, false, false, 0x05}},
      {"Ctrl+Alt+Home", {true, true, false, false, 0x4A}},
      {"Ctrl+Alt+L", {true, true, false, false, 0x0F}},
      {"control+opt+cmd+shift+esc", {true, true, true, true, 0x29}},
      {"ctl+option+super+1", {true, true, false, true, 0x1E}},
      {"meta+gui+command+kp0", {false, false, false, true, 0x62}},
      {"Ctrl++", {true, false, false, false, 0}},
      {"Ctrl+Nosuchkey+Q", {true, false, false, false, 0x14}},
      {"Q+Nosuchkey", {false, false, false, false, 0x14}},
      {"", {}},
      {"+++", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHotkey(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace talmora::desk
