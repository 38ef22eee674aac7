#include "talmora/util/serial_tasks.h"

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
  std::unique_lock lk(mu_);
  while (cv_.wait(lk, stop, [&] { return !jobs_.empty(); })) {
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    job();
    lk.lock();
  }
}

}  // namespace talmora
