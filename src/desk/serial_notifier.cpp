#include "talmora/desk/serial_notifier.h"

#include "talmora/util/stop_wake.h"

namespace talmora::desk {

SerialNotifier::SerialNotifier() : worker_([this](std::stop_token st) { loop(st); }) {}

SerialNotifier::~SerialNotifier() { stop(); }

void SerialNotifier::post(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    queue_.push_back(std::move(fn));
    ++posted_;
  }
  cv_.notify_all();
}

void SerialNotifier::flush() {
  std::unique_lock lk(mu_);
  const uint64_t upTo = posted_;
  cv_.wait(lk, [&] { return delivered_ >= upTo; });
}

void SerialNotifier::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  std::lock_guard j(joinMu_);
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

void SerialNotifier::loop(std::stop_token st) {
  StopWake wake(st, mu_, cv_);
  std::unique_lock lk(mu_);
  for (;;) {
    // A stop still delivers what was queued before it.
    cv_.wait(lk, [&] { return !queue_.empty() || st.stop_requested(); });
    if (queue_.empty()) return;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    fn();
    fn = nullptr;  // the observer's captures go before the call counts as delivered
    lk.lock();
    ++delivered_;
    cv_.notify_all();
  }
}

}  // namespace talmora::desk
