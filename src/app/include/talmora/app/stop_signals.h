#pragma once
// The user's "stop" as a request for the program's orderly stop. On Linux
// SIGINT and SIGTERM are blocked in every thread and taken by one watcher
// thread (through a signalfd), so no work ever runs in a signal handler; on
// Windows Ctrl+C, Ctrl+Break and closing the console window reach a console
// control handler. Until armed, and for a second signal once the stop is
// under way, a signal ends the process at once, as it would without this.
// Build it first in main, before any other thread exists; arm and disarm
// are safe from any thread. One per process.
#include <memory>
#include <mutex>
#include <stop_token>

namespace talmora {

class StopSignals {
 public:
  // Linux: blocks the signals in the calling thread, so also in every
  // thread it starts later, and starts the watcher; a signal that this
  // process was started with ignored stays ignored. Windows: installs the
  // console control handler.
  StopSignals();
  ~StopSignals();  // ends the watcher; on Linux the signals stay blocked
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // From now on the first signal requests stop.
  void arm(std::stop_source stop);
  // Back to ending the process at once (for fatal, which waits for Enter).
  void disarm();

 private:
  class Watcher;  // the build's way of receiving the signals
  // A signal arrived: true when it became the stop request, false when it
  // is to end the process as it would have without this.
  bool take();

  std::mutex mu_;  // guards armed_ and stop_
  bool armed_ = false;
  std::stop_source stop_{std::nostopstate};
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace talmora
