#pragma once
// SIGINT and SIGTERM as requests for the program's orderly stop: the signals
// are blocked in every thread and taken by one watcher thread (through a
// signalfd), so no work ever runs in a signal handler. Until armed, and for
// a second signal once the stop is under way, a signal ends the process at
// once, as it would without this. Build it first in main, before any other
// thread exists; arm and disarm are safe from any thread.
#include <csignal>
#include <mutex>
#include <stop_token>
#include <thread>

namespace talmora {

class StopSignals {
 public:
  // Blocks the signals in the calling thread, so also in every thread it
  // starts later, and starts the watcher. A signal that this process was
  // started with ignored stays ignored.
  StopSignals();
  ~StopSignals();  // ends the watcher; the signals stay blocked
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // From now on the first signal requests stop.
  void arm(std::stop_source stop);
  // Back to ending the process at once (for fatal, which waits for Enter).
  void disarm();

 private:
  void loop(std::stop_token stop);
  void take(int sig);

  sigset_t set_;
  int sigFd_ = -1;   // the signalfd of set_
  int wakeFd_ = -1;  // an eventfd that ends the watcher
  std::mutex mu_;    // guards armed_ and stop_
  bool armed_ = false;
  std::stop_source stop_{std::nostopstate};
  std::jthread th_;
};

}  // namespace talmora
