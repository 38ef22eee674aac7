#pragma once
// HID usages of the shared key table ↔ Linux input key codes and the X key
// codes derived from them (evdev code + 8, as every evdev-based X server
// numbers its keys). Pure lookups over constant tables; safe from any thread.
#include <cstdint>
#include <optional>

namespace talmora::platform {

// Linux input key code (KEY_*) of a HID usage of the table; nullopt otherwise.
std::optional<uint16_t> hidToLinuxKey(uint16_t hid);
// HID usage of a Linux input key code; nullopt for keys outside the table.
std::optional<uint16_t> linuxKeyToHID(uint16_t code);

// The same through X key codes (8 to 255).
std::optional<uint8_t> hidToXKeycode(uint16_t hid);
std::optional<uint16_t> xKeycodeToHID(unsigned keycode);

}  // namespace talmora::platform
