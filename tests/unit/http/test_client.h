#pragma once
// Test helpers: an in-process server on a free loopback port and a raw
// socket client that reads answers byte by byte as a strict client would.
// Each object belongs to one test thread.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "talmora/http/server.h"
#include "talmora/util/clock.h"
#include "test_system.h"

namespace talmora::http::testing {

class TestServer {
 public:
  explicit TestServer(Handler h, ServerOptions opts = {}) {
    auto l = Listener::open("127.0.0.1", 0);
    if (!l) throw std::runtime_error(l.error().text);
    port_ = (*l)->port();
    server_ = std::make_unique<Server>(std::move(*l), std::move(h), opts);
    thread_ = std::thread([this] { (void)server_->serve(); });
  }
  ~TestServer() {
    server_->stop();
    thread_.join();
    server_.reset();
  }
  int port() const { return port_; }
  Server& server() { return *server_; }

 private:
  int port_ = 0;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

struct Reply {
  int status = 0;
  std::string head;  // status line and fields, as received
  Headers headers;
  std::string body;
  bool complete = false;  // the framing said the body ended
};

class Client {
 public:
  // from: the local address to connect from (another loopback address
  // stands for another device); rcvBuf: a receive buffer this small (set
  // before connecting, so the window stays small), 0 for the default.
  explicit Client(int port, const char* from = nullptr, int rcvBuf = 0) {
    fd_ = sys::dial(port, from, rcvBuf, &connected_);
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  sys::Sock fd() const { return fd_; }
  void close() {
    sys::closeSock(fd_);
    fd_ = sys::kNoSock;
  }
  void shutdownWrite() { sys::shutdownWrite(fd_); }
  // Something to read (an answer, the end or an error) within ms.
  bool readable(int ms = 0) const { return sys::readable(fd_, ms); }

  bool send(std::string_view s) {
    while (!s.empty()) {
      long n = sys::sendSome(fd_, s.data(), s.size());
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // One byte, or nullopt at EOF, error or timeout.
  std::optional<char> getc(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (pos_ < buf_.size()) return buf_[pos_++];
    buf_.clear();
    pos_ = 0;
    if (!sys::readable(fd_, static_cast<int>(timeout.count()))) {
      timedOut_ = true;
      return std::nullopt;
    }
    char tmp[65536];
    long n = sys::recvSome(fd_, tmp, sizeof tmp);
    if (n <= 0) return std::nullopt;
    buf_.assign(tmp, static_cast<size_t>(n));
    return buf_[pos_++];
  }

  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string l;
    for (;;) {
      auto c = getc(timeout);
      if (!c) return std::nullopt;
      if (*c == '\n') {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return l;
      }
      l.push_back(*c);
    }
  }

  // Reads one answer; headOnly for HEAD requests and 1xx.
  Reply read(bool headOnly = false, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    Reply r;
    auto status = line(timeout);
    if (!status) return r;
    r.head = *status + "\n";
    if (status->size() >= 12) r.status = std::atoi(status->c_str() + 9);
    for (;;) {
      auto l = line(timeout);
      if (!l) return r;
      if (l->empty()) break;
      r.head += *l + "\n";
      auto colon = l->find(':');
      std::string v = l->substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.add(l->substr(0, colon), v);
    }
    bool noBody = headOnly || (r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304;
    if (noBody) {
      r.complete = true;
      return r;
    }
    if (equalsIgnoreCase(r.headers.get("Transfer-Encoding"), "chunked")) {
      for (;;) {
        auto size = line(timeout);
        if (!size) return r;
        size_t n = std::strtoul(size->c_str(), nullptr, 16);
        if (n == 0) {
          auto end = line(timeout);
          r.complete = end && end->empty();
          return r;
        }
        for (size_t i = 0; i < n; ++i) {
          auto c = getc(timeout);
          if (!c) return r;
          r.body.push_back(*c);
        }
        auto crlf = line(timeout);
        if (!crlf || !crlf->empty()) return r;
      }
    }
    if (r.headers.has("Content-Length")) {
      size_t n = std::strtoull(std::string(r.headers.get("Content-Length")).c_str(), nullptr, 10);
      r.body.reserve(n);
      while (r.body.size() < n) {
        auto c = getc(timeout);
        if (!c) return r;
        r.body.push_back(*c);
      }
      r.complete = true;
      return r;
    }
    // Close-delimited.
    for (;;) {
      auto c = getc(timeout);
      if (!c) break;
      r.body.push_back(*c);
    }
    r.complete = !timedOut_;
    return r;
  }

  // True when the server closed the connection (EOF or reset) within timeout.
  bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto c = getc(timeout);
    return !c && !timedOut_;
  }
  bool timedOut() const { return timedOut_; }
  // Bytes that arrived and wait unread.
  int queued() const { return sys::queued(fd_); }
  // Up to n bytes as they come, without the answer parsing: bytes read, 0
  // at the end, < 0 on failure.
  long recvRaw(char* buf, size_t n) { return sys::recvSome(fd_, buf, n); }

 private:
  sys::Sock fd_ = sys::kNoSock;
  bool connected_ = false;
  bool timedOut_ = false;
  std::string buf_;
  size_t pos_ = 0;
};

inline std::string get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

// Polls until cond holds; a guard against hangs, not a timing check.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

// A clock for ServerOptions::clock that moves only when the test moves it
// and counts how often the layer looks at it, so that a test can wait until
// a connection has seen the time it set. Thread-safe.
class TestClock final : public Clock {
 public:
  int64_t nowMs() const override { return clock_.nowMs(); }
  std::chrono::steady_clock::time_point steadyNow() const override {
    looks_.fetch_add(1, std::memory_order_relaxed);
    return clock_.steadyNow();
  }
  // Moves the clock, then waits until the layer has looked at it a few
  // times since (a waiting connection looks every few milliseconds), or
  // until `done` holds: a connection that ended looks no more.
  void advance(std::chrono::milliseconds d, const std::function<bool()>& done = {}) {
    clock_.advance(d);
    settle(done);
  }
  // Waits as advance does without moving the clock: the connections that
  // wait have taken their deadlines from the present time.
  void settle(const std::function<bool()>& done = {}) {
    const uint64_t from = looks_.load();
    eventually([&] { return looks_.load() >= from + 3 || (done && done()); });
  }

 private:
  ManualClock clock_;
  mutable std::atomic<uint64_t> looks_{0};
};

}  // namespace talmora::http::testing
