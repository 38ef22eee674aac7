#pragma once
// Keeping the computer awake while files move: every 10 s the loop looks at
// the time of the last transfer activity and holds the inhibitor while it is
// less than 120 s ago, giving it back at the first look after that. check()
// is the loop's one step, for tests that move the clock; the loop runs it on
// a thread of its own until destroyed. Thread-safe.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "talmora/platform/inhibitor.h"
#include "talmora/util/clock.h"

namespace talmora::platform {

class KeepAwake {
 public:
  static constexpr std::chrono::milliseconds kIdleAfter{120'000};
  static constexpr std::chrono::milliseconds kEvery{10'000};

  // lastActivity holds Unix milliseconds, 0 for never; it, the inhibitor and
  // the clock must outlive this.
  KeepAwake(Inhibitor& inhibitor, const std::atomic<int64_t>& lastActivity, const Clock& clock);
  ~KeepAwake();  // ends the loop and gives the hold back

  // One look: holds or releases when activity began or ended. A hold that
  // fails is tried again at the next look.
  void check();
  bool awake() const;

  // Runs check() every kEvery on a thread of its own. Runs once.
  void start();

  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

 private:
  Inhibitor& inhibitor_;
  const std::atomic<int64_t>& last_;
  const Clock& clock_;
  mutable std::mutex mu_;  // guards awake_ and serialises checks
  bool awake_ = false;
  std::jthread th_;
};

}  // namespace talmora::platform
