#pragma once
// Tasks that each run on a thread of their own, all owned by the group: a
// task is told to stop through its stop_token, and wait() joins them all. Thread-safe; wait() and the destructor must not be
// called from one of the group's own tasks.
#include <cstddef>
#include <list>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

namespace talmora::desk {

class TaskGroup {
 public:
  TaskGroup() = default;
  // Waits for every task; it does not ask them to stop.
  ~TaskGroup() { wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn(stop_token) on a new thread; fn may be move-only. False when no
  // thread could be made: fn is then dropped without running.
  template <typename F>
  bool run(F fn) {
    std::list<Task> ended;  // joined after the lock is released
    std::lock_guard lk(mu_);
    // Finished threads are collected as new ones start, so a long-lived
    // group holds only those still running.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->done) ended.splice(ended.end(), tasks_, it);
      it = next;
    }
    Task& t = tasks_.emplace_back();
    try {
      t.th = std::jthread([this, &t, fn = std::move(fn)](std::stop_token st) mutable {
        fn(st);
        finished(t);
      });
    } catch (const std::system_error&) {
      tasks_.pop_back();
      return false;
    }
    return true;
  }

  // Asks every running task to stop; stop callbacks run on the caller.
  void requestStop();
  // Returns once no task runs (those started meanwhile included), each joined.
  void wait();
  // Tasks started and not yet ended.
  size_t running() const;

 private:
  struct Task {
    std::jthread th;
    bool done = false;  // under mu_
  };
  void finished(Task& t);

  mutable std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace talmora::desk
