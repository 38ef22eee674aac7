#pragma once
// A one-shot cancel signal shared by a download and whoever may stop it.
// Thread-safe: cancel() wakes every waiter and runs every wake hook at once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace talmora::update {

class CancelSignal {
 public:
  // Sets the signal (later calls do nothing), wakes all waiters and runs the
  // registered hooks.
  void cancel();
  bool cancelled() const;
  // Waits up to d of real time; true when the signal was set meanwhile.
  bool waitFor(std::chrono::milliseconds d) const;

  // Runs hook once on cancel (at once when already set). The hook must be
  // quick and must not call back into this signal. Returns an id for
  // unsubscribe, which guarantees the hook no longer runs afterwards.
  uint64_t subscribe(std::function<void()> hook) const;
  void unsubscribe(uint64_t id) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
  mutable uint64_t next_ = 1;
  mutable std::map<uint64_t, std::function<void()>> hooks_;
};

}  // namespace talmora::update
