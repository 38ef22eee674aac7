#include "talmora/desk/timer.h"

#include <condition_variable>
#include <thread>

#include "talmora/util/stop_wake.h"

namespace talmora::desk {
namespace {

class ThreadTimer final : public OneShotTimer {
 public:
  ThreadTimer() : worker_([this](std::stop_token st) { loop(st); }) {}
  ~ThreadTimer() override {
    worker_.request_stop();
    cv_.notify_all();
  }

  void start(std::chrono::milliseconds d, std::function<void()> fn) override {
    {
      std::lock_guard lk(mu_);
      at_ = std::chrono::steady_clock::now() + d;
      fn_ = std::move(fn);
      armed_ = true;
    }
    cv_.notify_all();
  }

  void stop() override {
    std::lock_guard lk(mu_);
    armed_ = false;
    fn_ = nullptr;
  }

 private:
  void loop(std::stop_token st) {
    StopWake wake(st, mu_, cv_);
    std::unique_lock lk(mu_);
    while (!st.stop_requested()) {
      if (!armed_) {
        cv_.wait(lk, [&] { return armed_ || st.stop_requested(); });
        continue;
      }
      if (cv_.wait_until(lk, at_, [&] { return !armed_ || st.stop_requested(); })) continue;  // stopped or replaced
      if (!armed_ || std::chrono::steady_clock::now() < at_) continue;  // restarted later
      auto fn = std::move(fn_);
      fn_ = nullptr;
      armed_ = false;
      lk.unlock();
      if (fn) fn();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point at_{};
  std::function<void()> fn_;
  bool armed_ = false;
  std::jthread worker_;  // last: starts after the fields above exist
};

class SystemTimers final : public TimerFactory {
 public:
  std::unique_ptr<OneShotTimer> newTimer() override { return std::make_unique<ThreadTimer>(); }
};

}  // namespace

TimerFactory& systemTimers() {
  static SystemTimers t;
  return t;
}

class ManualTimers::Timer final : public OneShotTimer {
 public:
  Timer(ManualTimers& owner, uint64_t id) : owner_(owner), id_(id) {}
  ~Timer() override { owner_.disarm(id_); }
  void start(std::chrono::milliseconds d, std::function<void()> fn) override { owner_.arm(id_, d, std::move(fn)); }
  void stop() override { owner_.disarm(id_); }

 private:
  ManualTimers& owner_;
  uint64_t id_;
};

std::unique_ptr<OneShotTimer> ManualTimers::newTimer() {
  std::lock_guard lk(mu_);
  return std::make_unique<Timer>(*this, nextId_++);
}

void ManualTimers::arm(uint64_t id, std::chrono::milliseconds d, std::function<void()> fn) {
  std::lock_guard lk(mu_);
  for (auto it = due_.begin(); it != due_.end(); ++it)
    if (it->second.id == id) {
      due_.erase(it);
      break;
    }
  due_.emplace(std::make_pair(now_ + d.count(), seq_++), Entry{id, std::move(fn)});
}

void ManualTimers::disarm(uint64_t id) {
  std::lock_guard lk(mu_);
  for (auto it = due_.begin(); it != due_.end(); ++it)
    if (it->second.id == id) {
      due_.erase(it);
      return;
    }
}

void ManualTimers::advance(std::chrono::milliseconds d) {
  int64_t target;
  {
    std::lock_guard lk(mu_);
    target = now_ + d.count();
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu_);
      auto it = due_.begin();
      if (it == due_.end() || it->first.first > target) {
        now_ = target;
        return;
      }
      now_ = it->first.first;
      fn = std::move(it->second.fn);
      due_.erase(it);
    }
    if (fn) fn();
  }
}

int64_t ManualTimers::nowMs() const {
  std::lock_guard lk(mu_);
  return now_;
}

size_t ManualTimers::pending() const {
  std::lock_guard lk(mu_);
  return due_.size();
}

}  // namespace talmora::desk
