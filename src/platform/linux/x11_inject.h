#pragma once
// The shared desk's input injection on X11: a Backend that injects through
// XTEST, places the cursor with XWarpPointer and holds it with active grabs
// on its own display connection. Thread-safe; never calls the engine. The
// capture (x11_capture.h) shares its state. Only built with X11.
#include <memory>
#include <string>
#include <vector>

#include "talmora/desk/backend.h"
#include "talmora/desk/keys.h"
#include "talmora/util/result.h"

namespace talmora::platform {

struct X11InputShared;

class X11Backend final : public desk::Backend {
 public:
  // display "" means $DISPLAY. Fails when it cannot be opened or lacks XTEST
  // or XInput 2.2.
  static Result<std::shared_ptr<X11Backend>> open(const std::string& display = "");
  ~X11Backend() override;

  // All monitors' bounding box: the root window, asked anew each time.
  desk::Rect Bounds() override;
  // on: warps to the middle of Bounds and grabs the master pointer and
  // keyboard, which swallows all local input; the capture then reports motion
  // relative to the hold point and undoes it. The first injection while
  // grabbed narrows the grab to the physical devices, so that injected input
  // reaches the system (input of other XTEST clients then passes too).
  // off: releases the grabs.
  void Grab(bool on) override;
  // X buttons 1, 3, 2, 8, 9 for buttons 1 to 5; a release of a button this
  // backend did not press is not sent (X keeps injected state per device).
  void InjectButton(uint8_t button, bool down) override;
  void InjectKey(uint16_t hid, bool down) override;
  void InjectMove(int32_t dx, int32_t dy) override;
  // 120 units per notch as X buttons 4/5 (vertical, first) and 6/7; parts of
  // a notch add up across calls.
  void InjectWheel(int32_t dx, int32_t dy) override;
  // Releases the modifier keys and buttons that this backend holds down.
  void ReleaseAll() override;
  // While grabbed the hold point moves along.
  void WarpCursor(int32_t x, int32_t y) override;

  X11Backend(const X11Backend&) = delete;
  X11Backend& operator=(const X11Backend&) = delete;

 private:
  friend class X11Capture;
  struct Impl;
  explicit X11Backend(std::unique_ptr<Impl> impl);

  // For the capture, which drives this connection from its thread: the
  // shared state; tend() retries refused grabs and drops what the server
  // sent here; setHotkeys() replaces the passive grabs of the hotkeys.
  std::shared_ptr<X11InputShared> shared() const;
  void tend();
  void setHotkeys(const std::vector<desk::Hotkey>& keys);

  std::unique_ptr<Impl> impl_;
};

}  // namespace talmora::platform
