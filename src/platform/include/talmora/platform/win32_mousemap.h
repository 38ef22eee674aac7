#pragma once
// The mouse side of the Windows input backend without Windows itself: the
// SendInput mouse records for the engine's buttons and wheel, the hold point
// of a grabbed cursor, and what a low-level mouse hook message means to the
// engine. Pure functions; safe from any thread, built everywhere.
#include <cstdint>
#include <optional>
#include <vector>

#include "talmora/desk/geometry.h"

namespace talmora::platform {

// The fields of a SendInput mouse record that the backend sets.
struct WinMouseRecord {
  int32_t dx = 0, dy = 0;
  uint32_t mouseData = 0;
  uint32_t flags = 0;  // MOUSEEVENTF_*
  friend bool operator==(const WinMouseRecord&, const WinMouseRecord&) = default;
};

// Relative motion.
WinMouseRecord winMoveRecord(int32_t dx, int32_t dy);
// Buttons 1 left, 2 right, 3 middle, 4 back (XBUTTON1), 5 forward
// (XBUTTON2); nullopt for others.
std::optional<WinMouseRecord> winButtonRecord(uint8_t button, bool down);
// The vertical record first (when dy is not 0), then the horizontal one.
std::vector<WinMouseRecord> winWheelRecords(int32_t dx, int32_t dy);

// Where a grabbed cursor is held: the middle of the virtual screen, halves
// rounded toward zero.
desk::Point winHoldPoint(const desk::Rect& screen);

// A low-level mouse hook message as the engine sees it.
struct WinHookMouse {
  enum Kind { Move, Button, Wheel, Other } kind = Other;
  uint8_t button = 0;  // Button
  bool down = false;   // Button
  int32_t dx = 0, dy = 0;  // Wheel, in units of 120 per notch
};

// message is the hook's WM_* code, mouseData the record's field.
WinHookMouse winHookMouse(uint32_t message, uint32_t mouseData);

}  // namespace talmora::platform
