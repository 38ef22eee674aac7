#pragma once
// Test helpers: temporary folders, environment and language guards, and a
// tiny canned-answer HTTP server on 127.0.0.1. Not thread-safe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "talmora/app/globals.h"

namespace talmora::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "talmora-app-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable for one scope.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class LangGuard {
 public:
  explicit LangGuard(const std::string& lang) : old_(uiLang) { uiLang = lang; }
  ~LangGuard() { uiLang = old_; }

 private:
  std::string old_;
};

// One listening socket on 127.0.0.1 that answers every connection with a
// canned reply (or stays silent) and records the requests it read.
class CannedServer {
 public:
  // Binds the given port (0: any); ok() tells whether that worked.
  explicit CannedServer(int port, std::string reply, bool silent = false)
      : reply_(std::move(reply)), silent_(silent) {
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
  ~CannedServer() {
    stop_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    for (int c : held_) ::close(c);
  }
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }

  static std::string http(int status, const std::string& body,
                          const std::string& type = "application/json") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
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
    std::string req;
    char buf[4096];
    size_t want = std::string::npos;
    for (;;) {
      if (want != std::string::npos && req.size() >= want) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
      if (want == std::string::npos) {
        auto end = req.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        size_t body = 0;
        auto cl = req.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) body = std::stoul(req.substr(cl + 16));
        want = end + 4 + body;
      }
    }
    return req;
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

// A base port such that base .. base+count-1 are all free on 127.0.0.1 now;
// drawn below the ephemeral range so servers on port 0 do not collide.
inline int freePortRun(int count) {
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
