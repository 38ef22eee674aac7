#pragma once
// TCP over IPv4 as a ByteStream, with a deadline for every read and write
// (POSIX sockets on Linux, Winsock on Windows: one .cpp per build).
// One reader and one writer may use a TcpStream at once; setDeadline and
// shutdown may be called from any thread (shutdown wakes pending calls).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "talmora/desk/stream.h"
#include "talmora/util/result.h"

namespace talmora::desk {

// The build's socket handle (a descriptor, or a Winsock SOCKET).
using SocketHandle = std::intptr_t;

class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(SocketHandle fd);
  ~TcpStream() override;  // closes the socket
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  Result<size_t> readSome(void* buf, size_t n) override;
  Status writeAll(const void* buf, size_t n) override;

  // Reads and writes fail with error::timeout once the deadline has passed.
  void setDeadline(std::chrono::steady_clock::time_point at);
  void clearDeadline();
  Status setNoDelay();
  // Has the system end a connection whose peer vanished without a word:
  // keep-alive probes after 10 s idle, 5 s apart, 3 of them, and unacknowledged
  // data given up on after 30 s. Best effort: an option the system lacks is
  // skipped.
  void detectDeadPeers();
  // Ends both directions of the connection; pending and later calls fail.
  void shutdown();
  SocketHandle fd() const { return fd_; }
  std::string peerAddress() const;
  // Waits until the socket can be read (or written), or fails on the deadline.
  Status waitReady(bool forWrite);

 private:
  SocketHandle fd_;
  std::atomic<bool> shut_{false};  // shutdown() was called
  std::atomic<int64_t> deadlineNs_{0};  // steady clock; 0 means none
};

// Connects to host:port (dotted IPv4, or a name resolved to one) within the
// timeout.
Result<std::unique_ptr<TcpStream>> dialTcp(const std::string& host, uint16_t port,
                                           std::chrono::milliseconds timeout);

class TcpListener {
 public:
  // Listens on host:port (dotted IPv4; port 0 picks a free one).
  static Result<std::unique_ptr<TcpListener>> listen(const std::string& host, uint16_t port);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Waits for the next connection; fails once close() was called.
  Result<std::unique_ptr<TcpStream>> accept();
  // Makes a pending and every later accept fail. Thread-safe.
  void close();
  uint16_t port() const { return port_; }

 private:
  TcpListener(SocketHandle fd, std::intptr_t wake, uint16_t port) : fd_(fd), wake_(wake), port_(port) {}
  SocketHandle fd_;
  std::intptr_t wake_;  // raised by close(): an eventfd, or a Windows event
  uint16_t port_;
  std::atomic<bool> closed_{false};
};

}  // namespace talmora::desk
