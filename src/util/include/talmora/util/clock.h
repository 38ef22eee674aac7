#pragma once
// The clock seam: code that needs "now" takes a Clock so tests can move time.
// systemClock() is thread-safe; ManualClock is thread-safe too.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace talmora {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock milliseconds since the Unix epoch.
  virtual int64_t nowMs() const = 0;
  // Monotonic time for durations and deadlines.
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
};

// The real clock.
Clock& systemClock();

// Unix milliseconds of the real clock.
int64_t unixMs();

// A clock that moves only when told to; starts at the given Unix time.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t startMs = 1'700'000'000'000) : ms_(startMs) {}
  int64_t nowMs() const override { return ms_.load(); }
  std::chrono::steady_clock::time_point steadyNow() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_.load()));
  }
  void advance(std::chrono::milliseconds d) { ms_ += d.count(); }

 private:
  std::atomic<int64_t> ms_;
};

}  // namespace talmora
