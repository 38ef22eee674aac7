#pragma once
// The keys of Windows low-level keyboard hook records and of SendInput
// keyboard records ↔ HID usages of the shared key table. Keys are told by
// scan code and the extended flag, never by virtual key. Pure lookups; safe
// from any thread, and built everywhere so that both builds test them.
#include <cstdint>
#include <optional>

namespace talmora::platform {

// A hook record's flags bit that marks an E0 (extended) key.
inline constexpr uint32_t kHookExtended = 0x01;

// The HID usage of a key a low-level keyboard hook reports (its vkCode,
// scanCode and flags); nullopt for keys outside the table, which the hook
// passes on.
std::optional<uint16_t> winHookKeyToHID(uint32_t vkCode, uint32_t scanCode, uint32_t flags);

// The scan-code fields of a SendInput keyboard record (wVk stays 0).
struct WinKeyRecord {
  uint16_t scan = 0;
  uint32_t flags = 0;  // KEYEVENTF_SCANCODE, EXTENDEDKEY for E0 keys, KEYUP for releases
  friend bool operator==(const WinKeyRecord&, const WinKeyRecord&) = default;
};

// The record that presses or releases hid; nullopt outside the table.
std::optional<WinKeyRecord> hidToWinKeyRecord(uint16_t hid, bool down);

}  // namespace talmora::platform
