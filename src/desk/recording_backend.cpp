#include "talmora/desk/recording_backend.h"

namespace talmora::desk {

namespace {
std::string n(int64_t v) { return std::to_string(v); }
}  // namespace

Rect RecordingBackend::Bounds() {
  std::lock_guard lk(mu_);
  if (recordBounds_) {
    lines_.push_back("Bounds");
    if (sink_) sink_(lines_.back());
  }
  return bounds_;
}

void RecordingBackend::Grab(bool on) {
  {
    std::lock_guard lk(mu_);
    grabbed_ = on;
  }
  rec("Grab " + n(on));
}
void RecordingBackend::InjectButton(uint8_t button, bool down) { rec("InjectButton " + n(button) + " " + n(down)); }
void RecordingBackend::InjectKey(uint16_t hid, bool down) { rec("InjectKey " + n(hid) + " " + n(down)); }
void RecordingBackend::InjectMove(int32_t dx, int32_t dy) { rec("InjectMove " + n(dx) + " " + n(dy)); }
void RecordingBackend::InjectWheel(int32_t dx, int32_t dy) { rec("InjectWheel " + n(dx) + " " + n(dy)); }
void RecordingBackend::ReleaseAll() { rec("ReleaseAll"); }
void RecordingBackend::WarpCursor(int32_t x, int32_t y) { rec("WarpCursor " + n(x) + " " + n(y)); }

void RecordingBackend::setBounds(Rect r) {
  std::lock_guard lk(mu_);
  bounds_ = r;
}

void RecordingBackend::recordBounds(bool on) {
  std::lock_guard lk(mu_);
  recordBounds_ = on;
}

void RecordingBackend::setSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lk(mu_);
  sink_ = std::move(sink);
}

std::vector<std::string> RecordingBackend::lines() const {
  std::lock_guard lk(mu_);
  return lines_;
}

std::vector<std::string> RecordingBackend::take() {
  std::lock_guard lk(mu_);
  return std::exchange(lines_, {});
}

bool RecordingBackend::grabbed() const {
  std::lock_guard lk(mu_);
  return grabbed_;
}

void RecordingBackend::rec(std::string line) {
  std::lock_guard lk(mu_);
  lines_.push_back(std::move(line));
  if (sink_) sink_(lines_.back());
}

}  // namespace talmora::desk
