#pragma once
// The shared desk's input: where captured local events go (InputSink, which
// the engine implements through engineSink) and the capture itself
// (DeskCapturer). Injection is the engine's desk::Backend. Implementations
// say their own threading.
#include <cstdint>
#include <memory>

#include "talmora/util/result.h"

namespace talmora::desk {
class Engine;
}

namespace talmora::platform {

// Receives local input from a capture thread. Each call returns whether the
// event must be swallowed locally.
class InputSink {
 public:
  virtual ~InputSink() = default;
  // (x, y) absolute; (dx, dy) relative motion while the cursor is held, else 0.
  virtual bool LocalMouseMove(int32_t x, int32_t y, int32_t dx, int32_t dy) = 0;
  // Buttons 1 left, 2 right, 3 middle, 4 back, 5 forward.
  virtual bool LocalButton(uint8_t button, bool down) = 0;
  // Wheel units, 120 per notch; dy > 0 away from the user, dx > 0 to the right.
  virtual bool LocalWheel(int32_t dx, int32_t dy) = 0;
  virtual bool LocalKey(uint16_t hid, bool down) = 0;
};

// A sink that forwards to an engine, which must outlive it.
std::unique_ptr<InputSink> engineSink(desk::Engine& eng);

// The capture as the desk manager drives it. SetEngine before Start; Start
// runs once (later calls succeed without effect); a stopped capture stays
// stopped. All three are safe from any thread.
class DeskCapturer {
 public:
  virtual ~DeskCapturer() = default;
  virtual void SetEngine(desk::Engine* eng) = 0;
  // Sinks other than an engine (tests, tools). Replaces SetEngine's choice.
  virtual void SetSink(std::shared_ptr<InputSink> sink) = 0;
  virtual Status Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace talmora::platform
