#pragma once
// Waits that a stop_token ends, on a plain std::condition_variable.
//
// condition_variable_any's own stop-token waits can hang for good with
// MinGW's libstdc++ (seen under Wine on one and two cores: the stop's wake
// is lost and the join after it never returns), so the loops here wait for
// their condition or stop.stop_requested(), and a StopWake wakes them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace talmora {

// Notifies cv when the stop is asked. The wake takes mu first, so a waiter
// between its check of the condition and its wait cannot miss it.
//
// Build it and let it go without holding mu: a stop asked already runs the
// wake at once, and the end of a wake running on the stopping thread is
// waited for while that wake waits for mu. Declared before the waiter's
// unique_lock, it ends after the lock is let go.
class StopWake {
 public:
  StopWake(std::stop_token stop, std::mutex& mu, std::condition_variable& cv) : cb_(std::move(stop), Wake{&mu, &cv}) {}
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

 private:
  struct Wake {
    std::mutex* mu;
    std::condition_variable* cv;
    void operator()() const {
      { std::lock_guard lk(*mu); }
      cv->notify_all();
    }
  };
  std::stop_callback<Wake> cb_;
};

// Waits d unless the stop is asked first; false if it was.
inline bool sleepUnlessStopped(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable cv;
  StopWake wake(stop, mu, cv);
  std::unique_lock lk(mu);
  return !cv.wait_for(lk, d, [&] { return stop.stop_requested(); });
}

}  // namespace talmora
