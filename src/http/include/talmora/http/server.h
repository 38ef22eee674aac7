#pragma once
// The HTTP/1.1 server: one thread per connection, up to maxConnections at
// once. At the cap, connections that are doing nothing useful (waiting for a
// next request, part-way through a head, stalled in a body or in writing an
// answer their client does not read) give way to new ones; when none can, the new one is answered 503 with Retry-After and
// closed. serve() blocks; stop() may be called from any thread. The server
// owns its connection threads: none outlives stop() or the destructor.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "talmora/http/handler.h"
#include "talmora/util/clock.h"
#include "talmora/util/result.h"

namespace talmora::http {

struct ServerOptions {
  // Every deadline below runs on this clock (never null); a test passes a
  // ManualClock and moves time instead of sleeping.
  Clock* clock = &systemClock();
  size_t maxConnections = 1024;
  // At most this many of them from one address (0: no such limit), so that
  // one device holding connections open cannot shut everyone else out.
  size_t maxPerAddress = 0;
  // The last `reserve` slots of maxConnections are kept for these peers (as
  // "127.0.0.1", "[::1]"): the machine itself stays reachable in a flood.
  std::vector<std::string> reservedPeers;
  size_t reserve = 0;
  std::chrono::milliseconds headerTimeout{20'000};  // whole request head
  std::chrono::milliseconds idleTimeout{120'000};   // between keep-alive requests
  // Longest wait for the next piece of a body; a handler's own read deadline
  // may end the body sooner.
  std::chrono::milliseconds bodyTimeout{30'000};
  // Longest wait for the client to take the next byte of an answer; then
  // the answer is cut off. A slow reader that keeps taking bytes is not.
  std::chrono::milliseconds writeTimeout{30'000};
  // A body read, or a write, that has waited this long, or a body read that
  // still waits for the body's first byte, counts as stalled: at the cap
  // the connection may give way.
  std::chrono::milliseconds stalledAfter{1'000};
  // The request head, and also a chunked body's trailer, at most this long
  // (431, or 400 for a trailer).
  size_t maxHeaderBytes = 1 << 20;
  // Read buffers beyond each connection's first kFreeBuffer bytes come out
  // of this one allowance shared by all connections, so that many large
  // unfinished heads cannot take the machine's memory. A head that finds it
  // used up is answered 503; a body then reads through the small buffer.
  size_t maxBufferMemory = 64 << 20;
  // Added to the answers the layer gives by itself (400, 431), which no
  // handler sees.
  std::vector<std::pair<std::string, std::string>> errorHeaders;
  // A body the handler left unread is skipped when it is at most this long
  // and arrives within drainTimeout; otherwise the connection is closed.
  size_t maxDrainBytes = 256 << 10;
  std::chrono::milliseconds drainTimeout{5'000};
};

// Read buffer bytes every connection may hold without drawing on
// ServerOptions::maxBufferMemory.
inline constexpr size_t kFreeBuffer = 16 << 10;

// What the layer's own 503 answers ask a client to wait, in seconds.
inline constexpr int kRetryAfterSeconds = 5;

// Descriptors one connection may hold at once: its socket, its wake-up event
// and one of its handler's (an open file or a wait signal).
inline constexpr size_t kFilesPerConnection = 3;

// The largest connection cap (at most `wanted`) whose descriptors, with
// those the server holds past its cap, fit into fileLimit with `others`
// left for the rest of the program.
size_t connectionCapWithin(uint64_t fileLimit, uint64_t others, size_t wanted);

class Listener {
 public:
  // Listens on IPv4 TCP at addr:port ("0.0.0.0" for all interfaces; port 0
  // picks a free one). The error text is the system's.
  static Result<std::unique_ptr<Listener>> open(const std::string& addr, int port);
  ~Listener();
  int port() const { return port_; }
  // The listening socket (a descriptor, or a Winsock SOCKET).
  std::intptr_t fd() const { return fd_; }

 private:
  Listener(std::intptr_t fd, int port) : fd_(fd), port_(port) {}
  std::intptr_t fd_;
  int port_;
};

class Server {
 public:
  Server(std::unique_ptr<Listener> l, Handler h, ServerOptions opts = {});
  ~Server();  // stop()
  // Accepts and serves until stop(); returns the error that ended it.
  Status serve();
  // Ends serve(), cuts every connection off (a handler waiting in
  // Request::wait or on its body wakes at once), waits for every connection
  // thread to end and closes every socket the server holds, the listener's
  // included. Handlers must return once their connection is gone. Called on
  // one of the server's own handler threads it cannot wait for that thread:
  // it then only cuts off, and the destructor waits. Idempotent.
  void stop();
  int port() const;
  size_t activeConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talmora::http
