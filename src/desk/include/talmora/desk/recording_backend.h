#pragma once
// A Backend that records each call as a line ("Grab 1", "InjectKey 224 0"),
// for tests and the stand-in responder; the screen it reports is settable.
// Thread-safe; the sink runs under its lock and must not call back into it.
#include <functional>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "talmora/desk/backend.h"

namespace talmora::desk {

class RecordingBackend final : public Backend {
 public:
  explicit RecordingBackend(Rect bounds = {0, 0, 1920, 1080}) : bounds_(bounds) {}

  Rect Bounds() override;
  void Grab(bool on) override;
  void InjectButton(uint8_t button, bool down) override;
  void InjectKey(uint16_t hid, bool down) override;
  void InjectMove(int32_t dx, int32_t dy) override;
  void InjectWheel(int32_t dx, int32_t dy) override;
  void ReleaseAll() override;
  void WarpCursor(int32_t x, int32_t y) override;

  void setBounds(Rect r);
  // Also records "Bounds" lines when on (off by default: they are queries).
  void recordBounds(bool on);
  // Called with each line as it is recorded.
  void setSink(std::function<void(const std::string&)> sink);
  // The lines so far; take() also forgets them.
  std::vector<std::string> lines() const;
  std::vector<std::string> take();
  bool grabbed() const;

 private:
  void rec(std::string line);

  mutable std::mutex mu_;
  Rect bounds_;
  bool recordBounds_ = false;
  bool grabbed_ = false;
  std::vector<std::string> lines_;
  std::function<void(const std::string&)> sink_;
};

}  // namespace talmora::desk
