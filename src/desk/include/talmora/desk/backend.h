#pragma once
// The engine's view of the local platform: screen, cursor hold and placement,
// synthesized input. Called under the engine's lock from several threads: be
// thread-safe, never call back into the engine, never report injected input.
#include <cstdint>

#include "talmora/desk/geometry.h"

namespace talmora::desk {

class Backend {
 public:
  virtual ~Backend() = default;
  // The local virtual screen (bounding box of all monitors), asked anew each time.
  virtual Rect Bounds() = 0;
  // on: hold the local cursor still and deliver local input to the engine as
  // relative motion, swallowing it locally; off: give the cursor back.
  virtual void Grab(bool on) = 0;
  // Buttons: 1 left, 2 right, 3 middle, 4 back, 5 forward; others are ignored.
  virtual void InjectButton(uint8_t button, bool down) = 0;
  // HID usages outside the key table are ignored.
  virtual void InjectKey(uint16_t hid, bool down) = 0;
  virtual void InjectMove(int32_t dx, int32_t dy) = 0;
  // Horizontal dx and vertical dy in wheel units (120 per notch).
  virtual void InjectWheel(int32_t dx, int32_t dy) = 0;
  // Releases every modifier key and every mouse button.
  virtual void ReleaseAll() = 0;
  virtual void WarpCursor(int32_t x, int32_t y) = 0;
};

// A backend with no screen that does nothing: the engine never crosses.
class NullBackend final : public Backend {
 public:
  Rect Bounds() override { return {}; }
  void Grab(bool) override {}
  void InjectButton(uint8_t, bool) override {}
  void InjectKey(uint16_t, bool) override {}
  void InjectMove(int32_t, int32_t) override {}
  void InjectWheel(int32_t, int32_t) override {}
  void ReleaseAll() override {}
  void WarpCursor(int32_t, int32_t) override {}
};

}  // namespace talmora::desk
