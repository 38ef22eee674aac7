#pragma once
// The one-shot timer seam: real timers run tasks on their own thread, manual
// ones when a test moves time. Thread-safe; a task never runs under a timer
// lock, and stop() never waits for a running task.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace talmora::desk {

class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
  // Runs fn once after d; replaces a pending start.
  virtual void start(std::chrono::milliseconds d, std::function<void()> fn) = 0;
  // Cancels a pending task; one already running is not waited for.
  virtual void stop() = 0;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  virtual std::unique_ptr<OneShotTimer> newTimer() = 0;
};

// Timers on the steady clock, one worker thread each (joined on destruction).
TimerFactory& systemTimers();

// Timers that fire in due order when advance() moves the time past them, on
// the thread that calls advance().
class ManualTimers final : public TimerFactory {
 public:
  std::unique_ptr<OneShotTimer> newTimer() override;
  // Moves the time on by d, running every task that falls due on the way.
  void advance(std::chrono::milliseconds d);
  int64_t nowMs() const;
  // Timers started and not yet fired or stopped.
  size_t pending() const;

 private:
  class Timer;
  struct Entry {
    uint64_t id;
    std::function<void()> fn;
  };
  void arm(uint64_t id, std::chrono::milliseconds d, std::function<void()> fn);
  void disarm(uint64_t id);

  mutable std::mutex mu_;
  int64_t now_ = 0;
  uint64_t nextId_ = 1;
  uint64_t seq_ = 0;
  std::multimap<std::pair<int64_t, uint64_t>, Entry> due_;  // (time, order) → task
};

}  // namespace talmora::desk
