#pragma once
// The HTTP/1.1 server: one thread per connection, up to maxConnections at
// once (excess connections are closed at once). serve() blocks; stop() may
// be called from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "talmora/http/handler.h"
#include "talmora/util/result.h"

namespace talmora::http {

struct ServerOptions {
  size_t maxConnections = 1024;
  // At most this many of them from one address (0: no such limit), so that
  // one device holding connections open cannot shut everyone else out.
  size_t maxPerAddress = 0;
  std::chrono::milliseconds headerTimeout{20'000};  // whole request head
  std::chrono::milliseconds idleTimeout{120'000};   // between keep-alive requests
  size_t maxHeaderBytes = 1 << 20;
  // Added to the answers the layer gives by itself (400, 431), which no
  // handler sees.
  std::vector<std::pair<std::string, std::string>> errorHeaders;
  // A body the handler left unread is skipped when it is at most this long
  // and arrives within drainTimeout; otherwise the connection is closed.
  size_t maxDrainBytes = 256 << 10;
  std::chrono::milliseconds drainTimeout{5'000};
};

class Listener {
 public:
  // Listens on IPv4 TCP at addr:port ("0.0.0.0" for all interfaces; port 0
  // picks a free one). The error text is the system's.
  static Result<std::unique_ptr<Listener>> open(const std::string& addr, int port);
  ~Listener();
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  Listener(int fd, int port) : fd_(fd), port_(port) {}
  int fd_;
  int port_;
};

class Server {
 public:
  Server(std::unique_ptr<Listener> l, Handler h, ServerOptions opts = {});
  ~Server();  // stops and joins
  // Accepts and serves until stop(); returns the error that ended it.
  Status serve();
  void stop();
  int port() const;
  size_t activeConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmora::http
