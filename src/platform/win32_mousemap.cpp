#include "talmora/platform/win32_mousemap.h"

namespace talmora::platform {
namespace {

constexpr uint32_t kMove = 0x0001, kLeftDown = 0x0002, kLeftUp = 0x0004, kRightDown = 0x0008, kRightUp = 0x0010,
                   kMiddleDown = 0x0020, kMiddleUp = 0x0040, kXDown = 0x0080, kXUp = 0x0100, kWheel = 0x0800,
                   kHWheel = 0x1000;
constexpr uint32_t kXButton1 = 1, kXButton2 = 2;

constexpr uint32_t kWmMouseMove = 0x0200, kWmLButtonDown = 0x0201, kWmLButtonUp = 0x0202, kWmRButtonDown = 0x0204,
                   kWmRButtonUp = 0x0205, kWmMButtonDown = 0x0207, kWmMButtonUp = 0x0208, kWmMouseWheel = 0x020A,
                   kWmXButtonDown = 0x020B, kWmXButtonUp = 0x020C, kWmMouseHWheel = 0x020E;

int32_t highWord(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v >> 16)); }

}  // namespace

WinMouseRecord winMoveRecord(int32_t dx, int32_t dy) { return {dx, dy, 0, kMove}; }

std::optional<WinMouseRecord> winButtonRecord(uint8_t button, bool down) {
  switch (button) {
    case 1: return WinMouseRecord{0, 0, 0, down ? kLeftDown : kLeftUp};
    case 2: return WinMouseRecord{0, 0, 0, down ? kRightDown : kRightUp};
    case 3: return WinMouseRecord{0, 0, 0, down ? kMiddleDown : kMiddleUp};
    case 4: return WinMouseRecord{0, 0, kXButton1, down ? kXDown : kXUp};
    case 5: return WinMouseRecord{0, 0, kXButton2, down ? kXDown : kXUp};
    default: return std::nullopt;
  }
}

std::vector<WinMouseRecord> winWheelRecords(int32_t dx, int32_t dy) {
  std::vector<WinMouseRecord> out;
  // mouseData is a DWORD holding a signed amount.
  if (dy != 0) out.push_back({0, 0, static_cast<uint32_t>(dy), kWheel});
  if (dx != 0) out.push_back({0, 0, static_cast<uint32_t>(dx), kHWheel});
  return out;
}

desk::Point winHoldPoint(const desk::Rect& s) {
  // In 64 bits: a screen at the far end of the range must not overflow.
  return {static_cast<int32_t>(int64_t(s.X) + s.W / 2), static_cast<int32_t>(int64_t(s.Y) + s.H / 2)};
}

WinHookMouse winHookMouse(uint32_t message, uint32_t mouseData) {
  WinHookMouse m;
  auto button = [&](uint8_t b, bool down) {
    m.kind = WinHookMouse::Button;
    m.button = b;
    m.down = down;
  };
  switch (message) {
    case kWmMouseMove: m.kind = WinHookMouse::Move; break;
    case kWmLButtonDown: button(1, true); break;
    case kWmLButtonUp: button(1, false); break;
    case kWmRButtonDown: button(2, true); break;
    case kWmRButtonUp: button(2, false); break;
    case kWmMButtonDown: button(3, true); break;
    case kWmMButtonUp: button(3, false); break;
    case kWmXButtonDown: button(highWord(mouseData) == 2 ? 5 : 4, true); break;
    case kWmXButtonUp: button(highWord(mouseData) == 2 ? 5 : 4, false); break;
    case kWmMouseWheel:
      m.kind = WinHookMouse::Wheel;
      m.dy = highWord(mouseData);
      break;
    case kWmMouseHWheel:
      m.kind = WinHookMouse::Wheel;
      m.dx = highWord(mouseData);
      break;
    default: break;
  }
  return m;
}

}  // namespace talmora::platform
