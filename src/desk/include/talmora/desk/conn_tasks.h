#pragma once
// A task per accepted connection: each runs on a thread of its own, so a
// silent or half-open connection waits out its own deadline and never holds
// up the next one. The tasks and their sockets are owned here: shutdownAll
// stops them, the destructor waits for them. Thread-safe.
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "talmora/desk/task_group.h"
#include "talmora/desk/tcp.h"

namespace talmora::desk {

class ConnTasks {
 public:
  ConnTasks() = default;
  // Shuts every connection down and waits for their tasks.
  ~ConnTasks();
  ConnTasks(const ConnTasks&) = delete;
  ConnTasks& operator=(const ConnTasks&) = delete;

  // Runs fn(sock, stop), or fn(sock), on a new thread; once fn returns the socket is shut
  // down and closed. fn may be move-only. When no thread can be made the
  // connection is closed at once and fn dropped.
  template <typename F>
  void spawn(std::unique_ptr<TcpStream> sock, F fn) {
    (void)tasks_.run([sock = std::move(sock), fn = std::move(fn)](std::stop_token st) mutable {
      {
        // A stop fails the task's reads and writes, and fn can tell that
        // from a failure of the peer's by the token.
        std::stop_callback onStop(st, [s = sock.get()] { s->shutdown(); });
        if constexpr (std::is_invocable_v<F&, TcpStream&, std::stop_token>)
          fn(*sock, st);
        else
          fn(*sock);
      }
      sock->shutdown();
      sock.reset();
    });
  }
  // Stops the tasks still running: their connections' reads and writes fail.
  void shutdownAll() { tasks_.requestStop(); }
  // Returns once every task has ended.
  void waitIdle() { tasks_.wait(); }

 private:
  TaskGroup tasks_;
};

}  // namespace talmora::desk
