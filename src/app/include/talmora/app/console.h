#pragma once
// The console log: a bounded queue of lines with many producers and one
// printer thread. push() never waits for the printer; a full queue drops.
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
  size_t size() const;
  size_t capacity() const { return cap_; }

 private:
  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
};

// The program's queue, 512 lines. Each line carries its own leading spaces.
extern ConsoleQueue& consoleLines;

// Starts the one printer thread (detached; runs until the process ends),
// which writes each line of consoleLines plus a line end to stdout.
// Later calls do nothing.
void startConsolePrinter();

}  // namespace talmora
