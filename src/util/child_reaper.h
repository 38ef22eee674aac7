#pragma once
// Reaps the programs this process started and nobody waits for, so that none
// is left behind as a zombie: one thread watches every such child through a
// pidfd and collects it when it ends. Thread-safe.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talmora::posix {

class ChildReaper {
 public:
  ChildReaper();
  ~ChildReaper();  // stop()
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  // Collects pid, a child of this process that no one else waits for, once
  // it has ended, and then calls ended (when given) on the reaper's thread
  // with waitpid's status, or -1 when waitpid failed. The thread starts with
  // the first child.
  void add(pid_t pid, std::function<void(int status)> ended = {});
  // Ends the thread and returns when it has ended. Children still running
  // are left to the system (they are reaped by it once this process ends),
  // and later add() calls are ignored.
  void stop();

 private:
  void loop(std::stop_token stop);

  const int wakeFd_;  // an eventfd: new children or the stop
  std::mutex mu_;      // guards the three below
  struct Child {
    pid_t pid;
    std::function<void(int)> ended;
    int fd = -1;  // its pidfd, -1 where the system gave none
  };
  std::vector<Child> incoming_;
  bool stopped_ = false;
  std::jthread th_;
};

}  // namespace talmora::posix
