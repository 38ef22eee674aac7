#pragma once
// A task per accepted connection: each runs on a thread of its own, so a
// silent or half-open connection waits out its own deadline and never holds
// up the next one. Thread-safe; the owner must outlive every task, which the
// destructor ensures.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <map>
#include <thread>
#include <utility>

#include "talmora/desk/tcp.h"

namespace talmora::desk {

class ConnTasks {
 public:
  ConnTasks() = default;
  // Shuts every connection down and waits for their tasks.
  ~ConnTasks();
  ConnTasks(const ConnTasks&) = delete;
  ConnTasks& operator=(const ConnTasks&) = delete;

  // Runs fn(sock) on a new thread; once fn returns the socket is shut down
  // and freed. fn may be move-only.
  template <typename F>
  void spawn(std::unique_ptr<TcpStream> sock, F fn) {
    TcpStream* s = add(std::move(sock));
    std::thread([this, s, fn = std::move(fn)]() mutable {
      fn(*s);
      finish(s);
    }).detach();
  }
  // Shuts down the connections still open: their reads and writes fail.
  void shutdownAll();
  // Returns once every task has ended.
  void waitIdle();

 private:
  TcpStream* add(std::unique_ptr<TcpStream> sock);
  void finish(TcpStream* s);

  std::mutex mu_;  // guards socks_
  std::condition_variable idle_;
  std::map<TcpStream*, std::unique_ptr<TcpStream>> socks_;  // every connection whose task runs
};

}  // namespace talmora::desk
