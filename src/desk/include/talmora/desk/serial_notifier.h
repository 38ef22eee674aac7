#pragma once
// Observer calls delivered one at a time, in the order they were posted, on
// the one thread the notifier owns, so that a poster may post under its own
// lock and the observer may take its own. Thread-safe; post() may also be
// called from a delivered call, stop() and flush() never from one.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace talmora::desk {

class SerialNotifier {
 public:
  SerialNotifier();
  // stop().
  ~SerialNotifier();
  SerialNotifier(const SerialNotifier&) = delete;
  SerialNotifier& operator=(const SerialNotifier&) = delete;

  // Queues fn for the notifier's thread; never waits for it. Dropped once
  // stop() has begun.
  void post(std::function<void()> fn);
  // Returns once everything posted before the call has been delivered.
  void flush();
  // Delivers what is queued, then ends the thread. Idempotent.
  void stop();

 private:
  void loop(std::stop_token st);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  uint64_t posted_ = 0, delivered_ = 0;
  bool stopping_ = false;
  std::mutex joinMu_;  // one stop() joins, any other waits for it
  std::jthread worker_;  // last: starts once the fields above exist
};

}  // namespace talmora::desk
