#pragma once
// Bookkeeping of the input this program injected, so that the capture can
// tell it apart when the server echoes it back from the shared XTEST devices
// (which other tools use too). Not thread-safe: callers hold their own lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace talmora::platform {

enum class InjKind : uint8_t { Key, Button, Motion };

struct InjEvent {
  InjKind kind = InjKind::Motion;
  uint16_t detail = 0;  // X key code or X button number; 0 for motion
  bool down = false;    // false for motion
  friend bool operator==(const InjEvent&, const InjEvent&) = default;
};

class InjectionLog {
 public:
  using Clock = std::chrono::steady_clock;

  // Entries older than limit are forgotten; at most cap are kept (oldest go).
  explicit InjectionLog(Clock::duration limit = std::chrono::seconds(2), size_t cap = 4096)
      : limit_(limit), cap_(cap) {}

  void add(const InjEvent& e, Clock::time_point now);
  // True when e matches an entry injected within the limit; that entry is
  // consumed, so each injection hides exactly one echoed event.
  bool take(const InjEvent& e, Clock::time_point now);
  size_t size() const { return q_.size(); }

 private:
  struct Entry {
    InjEvent ev;
    Clock::time_point at;
  };
  void expire(Clock::time_point now);

  Clock::duration limit_;
  size_t cap_;
  std::deque<Entry> q_;
};

}  // namespace talmora::platform
