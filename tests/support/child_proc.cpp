#include "talmora/testing/child_proc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace talmora::testing {

ChildProc::ChildProc(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
  std::vector<char*> v;
  for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  // Everything the child needs is made before the fork: other threads run.
  std::vector<std::string> envs;
  auto overridden = [&](const char* e) {
    for (const auto& o : env) {
      const size_t eq = o.find('=');
      if (std::strncmp(e, o.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; e++) {
    if (!overridden(*e)) envs.emplace_back(*e);
  }
  for (const auto& o : env) {
    if (o.find('=') + 1 < o.size()) envs.push_back(o);
  }
  std::vector<char*> ev;
  for (auto& e : envs) ev.push_back(e.data());
  ev.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0), dup2(out[1], 1), dup2(err[1], 2);
    execve(v[0], v.data(), ev.data());
    _exit(127);
  }
  close(in[0]), close(out[1]), close(err[1]);
  in_ = in[1];
  readers_.emplace_back([this, fd = out[0]] { collect(fd, false); });
  readers_.emplace_back([this, fd = err[0]] { collect(fd, true); });
}

ChildProc::~ChildProc() {
  stop();
  for (auto& t : readers_) t.join();
}

void ChildProc::stop() {
  closeInput();
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGTERM);
  // Never hang the suite on a process that ignores the request.
  if (waitExit(std::chrono::seconds(5)) == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
}

void ChildProc::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

int ChildProc::waitExit(std::chrono::milliseconds d) {
  if (reaped_) return status_;
  auto end = std::chrono::steady_clock::now() + d;
  do {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      return status_;
    }
    usleep(5'000);
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

void ChildProc::send(const std::string& line) {
  std::string l = line + "\n";
  if (in_ >= 0) (void)!write(in_, l.data(), l.size());
}

std::string ChildProc::wait(const std::string& text, bool err, std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  std::string found;
  cv_.wait_for(lk, d, [&] {
    for (auto& l : err ? err_ : out_) {
      if (l.rfind(text, 0) == 0) return found = l, true;
    }
    return false;
  });
  return found;
}

std::vector<std::string> ChildProc::lines(const std::string& text) {
  std::lock_guard lk(mu_);
  std::vector<std::string> r;
  for (auto& l : out_) {
    if (l.rfind(text, 0) == 0) r.push_back(l);
  }
  return r;
}

std::string ChildProc::outText() {
  std::lock_guard lk(mu_);
  std::string r;
  for (auto& l : out_) r += l + "\n";
  return r;
}

std::string ChildProc::errText() {
  std::lock_guard lk(mu_);
  std::string r;
  for (auto& l : err_) r += l + "\n";
  return r;
}

void ChildProc::collect(int fd, bool err) {
  std::string buf;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) {
    buf.append(chunk, size_t(n));
    for (size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
      std::lock_guard lk(mu_);
      (err ? err_ : out_).push_back(buf.substr(0, nl));
      cv_.notify_all();
    }
  }
  close(fd);
}

}  // namespace talmora::testing
