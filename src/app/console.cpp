#include "talmora/app/console.h"

#include <cstdio>
#include <thread>

namespace talmora {

// Never destroyed: the printer thread still waits on it while the process
// exits, and destroying a condition variable with a waiter blocks.
ConsoleQueue& consoleLines = *new ConsoleQueue(512);

bool ConsoleQueue::push(std::string line) {
  {
    std::lock_guard lk(mu_);
    if (lines_.size() >= cap_) return false;
    lines_.push_back(std::move(line));
  }
  cv_.notify_one();
  return true;
}

std::string ConsoleQueue::pop() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !lines_.empty(); });
  std::string s = std::move(lines_.front());
  lines_.pop_front();
  return s;
}

std::optional<std::string> ConsoleQueue::tryPop() {
  std::lock_guard lk(mu_);
  if (lines_.empty()) return std::nullopt;
  std::string s = std::move(lines_.front());
  lines_.pop_front();
  return s;
}

size_t ConsoleQueue::size() const {
  std::lock_guard lk(mu_);
  return lines_.size();
}

void startConsolePrinter() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      for (;;) {
        std::string line = consoleLines.pop();
        line += '\n';
        // stdio, like the banner, so lines never interleave mid-line.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
      }
    }).detach();
  });
}

}  // namespace talmora
