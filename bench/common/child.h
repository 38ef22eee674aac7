#pragma once
// Starts a program for a benchmark: stdin and stdout on /dev/null, and the
// child killed when the benchmark dies, so an interrupted run leaves nothing
// behind. Call from the main thread (the kill follows the forking thread).
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace talmora::bench {

// argv and envp are null-terminated; returns the pid, or -1.
inline pid_t spawnChild(char* const* argv, char* const* envp) {
  const pid_t parent = ::getpid();
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  if (devNull >= 0) ::close(devNull);
  return pid;
}

}  // namespace talmora::bench
