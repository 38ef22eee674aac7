#pragma once
// The thread that owns one connection to a display or a bus: it runs the
// backend's loop, sleeps in poll on the connection and a wake pipe, and is
// woken by other threads that posted work for it. start, wake and stop are
// safe from any thread; stop never from the loop itself.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "talmora/util/result.h"

namespace talmora::platform {

class ConnectionThread {
 public:
  ConnectionThread() = default;
  ~ConnectionThread();  // stops

  // Runs loop on a new thread; the loop returns once stopping() is true.
  // Fails when the wake pipe cannot be made. Runs once.
  Status start(std::function<void()> loop);
  // On the loop's thread: waits until fd is readable, wake() was called or
  // timeout passed (a negative timeout waits without limit). True when fd
  // is readable.
  bool wait(int fd, std::chrono::milliseconds timeout);
  // The same for the poll events given (a bus may need to write too); true
  // when any of them happened on fd.
  bool wait(int fd, short events, std::chrono::milliseconds timeout);
  // Ends the current or next wait at once.
  void wake();
  // Sets stopping, wakes the loop and waits for its thread to end.
  void stop();
  bool stopping() const { return stop_; }

  ConnectionThread(const ConnectionThread&) = delete;
  ConnectionThread& operator=(const ConnectionThread&) = delete;

 private:
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::jthread th_;
};

}  // namespace talmora::platform
