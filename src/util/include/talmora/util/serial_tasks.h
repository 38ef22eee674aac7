#pragma once
// One background thread that runs posted jobs one after another, in the
// order they were posted: for work that must not run on the poster's thread
// (a desktop connection that has to keep answering) and needs an owner that
// can stop it. Thread-safe: post and stop may be called from any thread but
// a job's own.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace talmora {

class SerialTasks {
 public:
  SerialTasks() = default;
  ~SerialTasks();  // stop()
  SerialTasks(const SerialTasks&) = delete;
  SerialTasks& operator=(const SerialTasks&) = delete;

  // Queues job; the thread starts with the first. False (and job dropped)
  // once stopped.
  bool post(std::function<void()> job);
  // Lets the job under way finish, drops the queued ones and returns when
  // the thread has ended; later posts are refused.
  void stop();

 private:
  void loop(std::stop_token stop);

  std::mutex mu_;  // guards the three below
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
  std::jthread th_;
};

}  // namespace talmora
