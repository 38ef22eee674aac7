#include "talmora/app/console.h"

#include <cstdio>
#include <thread>

namespace talmora {

// Never destroyed: any thread may still push a line while the process exits.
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
  if (lines_.empty() && !printing_) emptyCv_.notify_all();
  return s;
}

std::optional<std::string> ConsoleQueue::tryPop() {
  std::lock_guard lk(mu_);
  if (lines_.empty()) return std::nullopt;
  std::string s = std::move(lines_.front());
  lines_.pop_front();
  if (lines_.empty() && !printing_) emptyCv_.notify_all();
  return s;
}

std::optional<std::string> ConsoleQueue::take(bool wait) {
  std::unique_lock lk(mu_);
  if (wait) {
    cv_.wait(lk, [&] { return !lines_.empty() || woken_; });
    if (woken_) {
      woken_ = false;
      return std::nullopt;
    }
  }
  if (lines_.empty()) return std::nullopt;
  std::string s = std::move(lines_.front());
  lines_.pop_front();
  printing_ = true;
  return s;
}

void ConsoleQueue::done() {
  std::lock_guard lk(mu_);
  printing_ = false;
  if (lines_.empty()) emptyCv_.notify_all();
}

void ConsoleQueue::wake() {
  {
    std::lock_guard lk(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

bool ConsoleQueue::waitEmpty(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return emptyCv_.wait_for(lk, timeout, [&] { return lines_.empty() && !printing_; });
}

size_t ConsoleQueue::size() const {
  std::lock_guard lk(mu_);
  return lines_.size();
}

namespace {

void print(std::string line) {
  line += '\n';
  // stdio, like the banner, so lines never interleave mid-line.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

struct Printer {
  std::mutex mu;  // guards th
  std::jthread th;
};

Printer& printer() {
  static Printer* p = new Printer;  // used until the very end of the process
  return *p;
}

}  // namespace

void startConsolePrinter() {
  Printer& p = printer();
  std::lock_guard lk(p.mu);
  if (p.th.joinable()) return;
  p.th = std::jthread([](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::optional<std::string> line = consoleLines.take();
      if (!line) continue;
      print(std::move(*line));
      consoleLines.done();
    }
    // The last words of a stopping program are worth the wait.
    while (std::optional<std::string> line = consoleLines.take(false)) {
      print(std::move(*line));
      consoleLines.done();
    }
  });
}

void stopConsolePrinter() {
  Printer& p = printer();
  std::lock_guard lk(p.mu);
  if (!p.th.joinable()) return;
  p.th.request_stop();
  consoleLines.wake();
  p.th.join();
}

}  // namespace talmora
