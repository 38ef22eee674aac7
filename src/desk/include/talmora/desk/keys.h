#pragma once
// The 104-key table (HID usages, PC scan codes) shared by the engine and the
// input backends, and the hotkey parser. Lookups are built once; everything
// here is safe from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talmora::desk {

// A PC scan code of set 1 and whether it carries the E0 prefix.
struct WinScan {
  uint8_t code = 0;
  bool ext = false;
  friend bool operator==(const WinScan&, const WinScan&) = default;
};

struct KeyRow {
  std::string_view name;
  uint16_t hid;
  WinScan scan;
};

// All rows, in table order.
std::span<const KeyRow> keyTable();

// name → HID usage; the name must match exactly (see canonKeyName).
std::optional<uint16_t> HIDByName(std::string_view name);
// HID usage → scan code; nullopt for keys outside the table.
std::optional<WinScan> HIDToWinScan(uint16_t hid);
// Scan code → HID usage; nullopt for keys outside the table.
std::optional<uint16_t> WinScanToHID(WinScan scan);

// A hotkey: the modifiers that must be down (and no others) plus one key.
// Key 0 never fires.
struct Hotkey {
  bool Ctrl = false;
  bool Alt = false;
  bool Shift = false;
  bool GUI = false;
  uint16_t Key = 0;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// "Ctrl+Alt+Home" and the like; modifier words in any case, unknown parts
// ignored. Never fails: without a known key the result has Key 0.
Hotkey ParseHotkey(std::string_view text);
// The table spelling of a key name typed by a user ("pgdn" → "PageDown",
// "f5" → "F5", "x" → "X").
std::string canonKeyName(std::string_view s);

// HID usages of the modifier keys.
inline constexpr uint16_t kHidLeftCtrl = 0xE0, kHidLeftShift = 0xE1, kHidLeftAlt = 0xE2, kHidLeftGUI = 0xE3;
inline constexpr uint16_t kHidRightCtrl = 0xE4, kHidRightShift = 0xE5, kHidRightAlt = 0xE6, kHidRightGUI = 0xE7;

}  // namespace talmora::desk
