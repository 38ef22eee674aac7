#include "talmora/desk/keys.h"

#include <array>
#include <unordered_map>

#include "talmora/util/utf.h"

namespace talmora::desk {
namespace {

constexpr WinScan S(uint8_t c) { return {c, false}; }
constexpr WinScan E(uint8_t c) { return {c, true}; }

constexpr KeyRow kRows[] = {
    {"A", 0x04, S(0x1E)}, {"B", 0x05, S(0x30)}, {"C", 0x06, S(0x2E)}, {"D", 0x07, S(0x20)},
    {"E", 0x08, S(0x12)}, {"F", 0x09, S(0x21)}, {"G", 0x0A, S(0x22)}, {"H", 0x0B, S(0x23)},
    {"I", 0x0C, S(0x17)}, {"J", 0x0D, S(0x24)}, {"K", 0x0E, S(0x25)}, {"L", 0x0F, S(0x26)},
    {"M", 0x10, S(0x32)}, {"N", 0x11, S(0x31)}, {"O", 0x12, S(0x18)}, {"P", 0x13, S(0x19)},
    {"Q", 0x14, S(0x10)}, {"R", 0x15, S(0x13)}, {"S", 0x16, S(0x1F)}, {"T", 0x17, S(0x14)},
    {"U", 0x18, S(0x16)}, {"V", 0x19, S(0x2F)}, {"W", 0x1A, S(0x11)}, {"X", 0x1B, S(0x2D)},
    {"Y", 0x1C, S(0x15)}, {"Z", 0x1D, S(0x2C)},
    {"1", 0x1E, S(0x02)}, {"2", 0x1F, S(0x03)}, {"3", 0x20, S(0x04)}, {"4", 0x21, S(0x05)},
    {"5", 0x22, S(0x06)}, {"6", 0x23, S(0x07)}, {"7", 0x24, S(0x08)}, {"8", 0x25, S(0x09)},
    {"9", 0x26, S(0x0A)}, {"0", 0x27, S(0x0B)},
    {"Enter", 0x28, S(0x1C)}, {"Escape", 0x29, S(0x01)}, {"Backspace", 0x2A, S(0x0E)},
    {"Tab", 0x2B, S(0x0F)}, {"Space", 0x2C, S(0x39)}, {"Minus", 0x2D, S(0x0C)},
    {"Equal", 0x2E, S(0x0D)}, {"LeftBracket", 0x2F, S(0x1A)}, {"RightBracket", 0x30, S(0x1B)},
    {"Backslash", 0x31, S(0x2B)},
    {"Semicolon", 0x33, S(0x27)}, {"Quote", 0x34, S(0x28)}, {"Grave", 0x35, S(0x29)},
    {"Comma", 0x36, S(0x33)}, {"Period", 0x37, S(0x34)}, {"Slash", 0x38, S(0x35)},
    {"CapsLock", 0x39, S(0x3A)},
    {"F1", 0x3A, S(0x3B)}, {"F2", 0x3B, S(0x3C)}, {"F3", 0x3C, S(0x3D)}, {"F4", 0x3D, S(0x3E)},
    {"F5", 0x3E, S(0x3F)}, {"F6", 0x3F, S(0x40)}, {"F7", 0x40, S(0x41)}, {"F8", 0x41, S(0x42)},
    {"F9", 0x42, S(0x43)}, {"F10", 0x43, S(0x44)}, {"F11", 0x44, S(0x57)}, {"F12", 0x45, S(0x58)},
    {"PrintScreen", 0x46, E(0x37)}, {"ScrollLock", 0x47, S(0x46)},
    {"Insert", 0x49, E(0x52)}, {"Home", 0x4A, E(0x47)}, {"PageUp", 0x4B, E(0x49)},
    {"Delete", 0x4C, E(0x53)}, {"End", 0x4D, E(0x4F)}, {"PageDown", 0x4E, E(0x51)},
    {"Right", 0x4F, E(0x4D)}, {"Left", 0x50, E(0x4B)}, {"Down", 0x51, E(0x50)}, {"Up", 0x52, E(0x48)},
    {"NumLock", 0x53, S(0x45)}, {"KpDivide", 0x54, E(0x35)}, {"KpMultiply", 0x55, S(0x37)},
    {"KpMinus", 0x56, S(0x4A)}, {"KpPlus", 0x57, S(0x4E)}, {"KpEnter", 0x58, E(0x1C)},
    {"Kp1", 0x59, S(0x4F)}, {"Kp2", 0x5A, S(0x50)}, {"Kp3", 0x5B, S(0x51)}, {"Kp4", 0x5C, S(0x4B)},
    {"Kp5", 0x5D, S(0x4C)}, {"Kp6", 0x5E, S(0x4D)}, {"Kp7", 0x5F, S(0x47)}, {"Kp8", 0x60, S(0x48)},
    {"Kp9", 0x61, S(0x49)}, {"Kp0", 0x62, S(0x52)}, {"KpPeriod", 0x63, S(0x53)},
    {"KpEqual", 0x67, S(0x59)},
    {"Application", 0x65, E(0x5D)},
    {"LeftControl", 0xE0, S(0x1D)}, {"LeftShift", 0xE1, S(0x2A)}, {"LeftAlt", 0xE2, S(0x38)},
    {"LeftGUI", 0xE3, E(0x5B)},
    {"RightControl", 0xE4, E(0x1D)}, {"RightShift", 0xE5, S(0x36)}, {"RightAlt", 0xE6, E(0x38)},
    {"RightGUI", 0xE7, E(0x5C)},
};
static_assert(std::size(kRows) == 104);

constexpr uint16_t scanKey(WinScan s) { return static_cast<uint16_t>((s.ext ? 0x100 : 0) | s.code); }

struct Lookups {
  std::unordered_map<std::string_view, uint16_t> byName;
  std::unordered_map<uint16_t, WinScan> toScan;
  std::unordered_map<uint16_t, uint16_t> fromScan;
  Lookups() {
    for (const auto& r : kRows) {
      byName.emplace(r.name, r.hid);
      toScan.emplace(r.hid, r.scan);
      fromScan.emplace(scanKey(r.scan), r.hid);
    }
  }
};

const Lookups& lookups() {
  static const Lookups l;
  return l;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string toLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

}  // namespace

std::span<const KeyRow> keyTable() { return kRows; }

std::optional<uint16_t> HIDByName(std::string_view name) {
  const auto& m = lookups().byName;
  auto it = m.find(name);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::optional<WinScan> HIDToWinScan(uint16_t hid) {
  const auto& m = lookups().toScan;
  auto it = m.find(hid);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::optional<uint16_t> WinScanToHID(WinScan scan) {
  const auto& m = lookups().fromScan;
  auto it = m.find(scanKey(scan));
  if (it == m.end()) return std::nullopt;
  return it->second;
}

std::string canonKeyName(std::string_view s) {
  const std::string l = toLower(s);
  static const std::pair<std::string_view, std::string_view> kAliases[] = {
      {"end", "End"},         {"esc", "Escape"},    {"escape", "Escape"}, {"home", "Home"},
      {"pgdn", "PageDown"},   {"pagedown", "PageDown"}, {"pgup", "PageUp"}, {"pageup", "PageUp"},
      {"space", "Space"},     {"l", "L"},
  };
  for (const auto& [from, to] : kAliases)
    if (l == from) return std::string(to);
  if (s.empty()) return {};
  std::string out = l;
  out[0] = upper(out[0]);
  return out;
}

Hotkey ParseHotkey(std::string_view text) {
  Hotkey hk;
  for (;;) {
    const size_t plus = text.find('+');
    const std::string_view part = trimASCII(text.substr(0, plus));
    if (!part.empty()) {
      const std::string l = toLower(part);
      if (l == "ctrl" || l == "control" || l == "ctl") {
        hk.Ctrl = true;
      } else if (l == "alt" || l == "opt" || l == "option") {
        hk.Alt = true;
      } else if (l == "shift") {
        hk.Shift = true;
      } else if (l == "cmd" || l == "command" || l == "gui" || l == "win" || l == "meta" || l == "super") {
        hk.GUI = true;
      } else if (auto hid = HIDByName(canonKeyName(part))) {
        hk.Key = *hid;
      }
    }
    if (plus == std::string_view::npos) break;
    text.remove_prefix(plus + 1);
  }
  return hk;
}

}  // namespace talmora::desk
