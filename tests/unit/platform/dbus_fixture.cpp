#include "dbus_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace talmora::platform::testing {
namespace {

std::vector<char*> cargv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Reads fd until EOF or, when stopAt is given, until that character came.
std::string readAll(int fd, char stopAt = 0) {
  std::string s;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (stopAt && s.find(stopAt) != std::string::npos) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, size_t(n));
  }
  return s;
}

}  // namespace

std::unique_ptr<DbusDaemon> DbusDaemon::start(std::string* why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = "pipe failed";
    return nullptr;
  }
  const std::vector<std::string> argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--address=unix:tmpdir=/tmp", "--print-address=3"};
  auto v = cargv(argv);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // the bus goes with the test, even when it crashes
    dup2(fds[1], 3);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp("dbus-daemon", v.data());
    _exit(127);
  }
  close(fds[1]);
  auto d = std::make_unique<DbusDaemon>();
  d->pid_ = pid;
  std::string addr = pid > 0 ? readAll(fds[0], '\n') : "";
  close(fds[0]);
  if (addr.find('\n') == std::string::npos) {
    *why = "dbus-daemon did not start: install the Debian package dbus-daemon";
    return nullptr;
  }
  addr.resize(addr.find('\n'));
  d->address_ = addr;
  return d;
}

DbusDaemon::~DbusDaemon() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int st;
  waitpid(pid_, &st, 0);
}

void DbusDaemon::becomeSessionBus() const { setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1); }
void DbusDaemon::becomeSystemBus() const { setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1); }

Output run(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  auto v = cargv(argv);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);  // errors are part of what a failing check shows
    execvp(v[0], v.data());
    _exit(127);
  }
  close(out[1]);
  Output r;
  r.out = readAll(out[0]);
  close(out[0]);
  int st = 0;
  if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.exit = WEXITSTATUS(st);
  return r;
}

Output gdbusCall(const std::string& address, const std::string& dest, const std::string& path,
                 const std::string& method, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gdbus", "call", "--address", address, "--dest", dest, "--object-path", path,
                                   "--method", method, "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

}  // namespace talmora::platform::testing
