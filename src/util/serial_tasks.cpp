#include "talmora/util/serial_tasks.h"

#include "talmora/util/stop_wake.h"

namespace talmora {

SerialTasks::~SerialTasks() { stop(); }

bool SerialTasks::post(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return false;
    jobs_.push_back(std::move(job));
    if (!th_.joinable()) th_ = std::jthread([this](std::stop_token stop) { loop(stop); });
  }
  cv_.notify_one();
  return true;
}

void SerialTasks::stop() {
  std::jthread th;
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    jobs_.clear();
    th = std::move(th_);
  }
  // The jthread's destructor asks the stop, which wakes the wait, and joins.
}

void SerialTasks::loop(std::stop_token stop) {
  StopWake wake(stop, mu_, cv_);
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return !jobs_.empty() || stop.stop_requested(); });
    if (stop.stop_requested()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    job();
    lk.lock();
  }
}

}  // namespace talmora
