#pragma once
// The waiting seam: retry pauses, the schedule and clean-up wait through a
// Sleeper so tests can move time instead of sleeping. realSleeper() is
// thread-safe; test sleepers state their own contract.
#include <chrono>

#include "talmora/update/cancel.h"

namespace talmora::update {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits d, or less when `stop` (may be null) is set; false when stopped.
  virtual bool sleepFor(std::chrono::milliseconds d, const CancelSignal* stop) = 0;
};

// Real waits on the steady clock.
Sleeper& realSleeper();

}  // namespace talmora::update
