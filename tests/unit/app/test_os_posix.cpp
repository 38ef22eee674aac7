// The test helpers' system calls on Linux.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "test_support.h"

namespace talmora::test {

Env& systemEnv() { return Env::posix(); }

std::optional<std::string> getEnvVar(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

void setEnvVar(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

struct CannedServer::Impl {
  Impl(int port, std::string reply, bool silent) : reply_(std::move(reply)), silent_(silent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~Impl() {
    stop_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    for (int c : held_) ::close(c);
  }

  void loop() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      if (silent_) {
        held_.push_back(c);
        continue;
      }
      std::string req = readRequest(c);
      {
        std::lock_guard lk(mu_);
        requests_.push_back(req);
      }
      size_t off = 0;
      while (off < reply_.size()) {
        ssize_t n = ::send(c, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }
  static std::string readRequest(int c) {
    return readHttpRequest([c](char* buf, size_t n) { return ::recv(c, buf, n, 0); });
  }

  std::string reply_;
  bool silent_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
};

CannedServer::CannedServer(int port, std::string reply, bool silent)
    : impl_(std::make_unique<Impl>(port, std::move(reply), silent)) {}
CannedServer::~CannedServer() = default;
bool CannedServer::ok() const { return impl_->fd_ >= 0; }
int CannedServer::port() const { return impl_->port_; }
std::vector<std::string> CannedServer::requests() {
  std::lock_guard lk(impl_->mu_);
  return impl_->requests_;
}

int freePortRun(int count) {
  std::mt19937 rng(std::random_device{}());
  // Below the ranges that the integration (20000-32000) and browser
  // (12000-20000) harnesses hand to running programs.
  std::uniform_int_distribution<int> pick(10000, 11900);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int base = pick(rng);
    bool free = true;
    for (int p = base; p < base + count && free; ++p) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(p));
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
    }
    if (free) return base;
  }
  return 0;
}

}  // namespace talmora::test
