#pragma once
// The console log: a bounded queue of lines with many producers and one
// printer thread. push() never waits for the printer; a full queue drops.
// Every function here is safe from any thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>

namespace talmora {

class ConsoleQueue {
 public:
  explicit ConsoleQueue(size_t capacity) : cap_(capacity) {}
  // Adds a line; false (and the line is dropped) when the queue is full.
  bool push(std::string line);
  // Blocks until a line is available and removes it.
  std::string pop();
  // Removes a line if one is waiting.
  std::optional<std::string> tryPop();
  // Takes a line for printing, waiting for one unless told not to; the
  // queue counts it as pending until done() says it is written, so
  // waitEmpty() also waits for the line in hand.
  std::optional<std::string> take(bool wait = true);
  void done();
  // Wakes a take() that is waiting (or the next one), which then answers
  // nullopt even when lines are queued; the lines stay queued.
  void wake();
  // Waits until every line pushed so far is printed (or taken by pop or
  // tryPop), at most `timeout`; false when lines are still pending then.
  bool waitEmpty(std::chrono::milliseconds timeout);
  size_t size() const;
  size_t capacity() const { return cap_; }

 private:
  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;       // a line arrived, or wake()
  std::condition_variable emptyCv_;  // nothing pending any more
  std::deque<std::string> lines_;
  bool printing_ = false;  // a taken line is being written
  bool woken_ = false;
};

// The program's queue, 512 lines. Each line carries its own leading spaces.
extern ConsoleQueue& consoleLines;

// Starts the one printer thread, which writes each line of consoleLines
// plus a line end to stdout. Later calls do nothing.
void startConsolePrinter();
// Ends the printer thread after it has printed the lines still queued, and
// returns when it has ended; lines pushed later stay queued. Does nothing
// when no printer runs.
void stopConsolePrinter();

}  // namespace talmora
