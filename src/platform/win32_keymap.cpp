#include "talmora/platform/win32_keymap.h"

#include "talmora/desk/keys.h"

namespace talmora::platform {
namespace {

constexpr uint32_t kVkPause = 0x13;
constexpr uint8_t kScanNumLock = 0x45;
constexpr uint32_t kEventExtended = 0x0001, kEventKeyUp = 0x0002, kEventScanCode = 0x0008;

}  // namespace

std::optional<uint16_t> winHookKeyToHID(uint32_t vkCode, uint32_t scanCode, uint32_t flags) {
  // Windows reports Pause with NumLock's scan code and no E0 (its make code
  // is E1 1D 45), and NumLock itself as an extended key: without these two
  // rules Pause would arrive as NumLock and NumLock not at all.
  if (vkCode == kVkPause) return std::nullopt;
  desk::WinScan s{static_cast<uint8_t>(scanCode & 0xFF), (flags & kHookExtended) != 0};
  if (s.code == kScanNumLock) s.ext = false;
  return desk::WinScanToHID(s);
}

std::optional<WinKeyRecord> hidToWinKeyRecord(uint16_t hid, bool down) {
  auto s = desk::HIDToWinScan(hid);
  if (!s) return std::nullopt;
  WinKeyRecord r;
  r.scan = s->code;
  r.flags = kEventScanCode | (s->ext ? kEventExtended : 0) | (down ? 0 : kEventKeyUp);
  return r;
}

}  // namespace talmora::platform
