#pragma once
// The socket calls of the HTTP layer (internal to it), one file per build:
// net_posix.cpp (descriptors, poll, eventfd, sendfile) and net_win32.cpp
// (Winsock: WSAPoll, loopback datagram wakes, a read-and-send loop for
// files). Every function may be called from any thread; one socket is read
// by one thread and written by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "talmora/util/result.h"

namespace talmora::http::net {

// A descriptor, or a Winsock SOCKET.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A listening IPv4 TCP socket at addr:port (port 0 picks one; *bound gets
// it). The error text is the system's, after `where`.
Result<Socket> listen4(const std::string& addr, int port, const std::string& where, int* bound);

// One connection off a listener that poll() found readable: non-blocking,
// with Nagle off, not inherited by started programs.
enum class Accepted {
  ok,
  again,    // nothing after all, or a connection that went away first
  backOff,  // out of descriptors or memory: try again after a pause
  failed,
};
struct Peer {
  std::string ip;  // "1.2.3.4", "[::1]" for IPv6
  uint16_t port = 0;
};
Accepted accept(Socket listener, Socket* out, Peer* peer, Error* err);

void close(Socket s);
void shutdownWrite(Socket s);
// Ends both directions; a wait on the socket in another thread notices it
// only where shutdownWakesWaits().
void shutdownBoth(Socket s);
// The close that follows drops unsent bytes and resets the connection.
void resetOnClose(Socket s);
// Whether shutdownBoth() ends a poll() another thread has on the socket.
// Where it does not, a connection keeps a stop wake (newStopWake) that
// poll() watches beside its socket.
bool shutdownWakesWaits();

// A wake-up: a handle that poll() sees readable from its first fire() on,
// until drain(). kNoSocket when the system has none to spare; fire() and
// drain() of kNoSocket do nothing, and poll() passes over it.
Socket newWake();
// newWake() where shutdownWakesWaits() is false, else kNoSocket.
Socket newStopWake();
void fire(Socket wake);
void drain(Socket wake);

// One non-blocking read or write. n > 0: bytes moved; n == 0 (reads): the
// peer's end of input; n < 0: see `err`.
enum class IoErr : uint8_t { none, again, interrupted, failed };
struct Io {
  int64_t n = 0;
  IoErr err = IoErr::none;
  int code = 0;  // the system's error number for `failed`
};
Io recvNow(Socket s, char* buf, size_t n);
// Never raises a signal for a peer that has gone.
Io sendNow(Socket s, const char* buf, size_t n);
// Up to n bytes of the open file fd (a C runtime descriptor on Windows)
// from offset, straight to the socket; n == 0 at the file's end.
Io sendFile(Socket s, int fd, int64_t offset, size_t n);
// The Error for a failed Io, or for poll's error number.
Error ioError(const std::string& what, int code);

// What poll() waits for (want) and found (got). The values are Linux's
// poll bits, which spares that build a translation on every wait.
inline constexpr short kReadable = 0x1;
inline constexpr short kWritable = 0x4;
inline constexpr short kFailed = 0x8;   // got only: an error or a bad handle
inline constexpr short kHangUp = 0x10;  // got only: the connection ended
struct PollItem {
  Socket s = kNoSocket;
  short want = 0;
  short got = 0;
};
inline constexpr int kPollInterrupted = -2;
// Waits up to ms (-1: no limit) until an item has something. Returns how
// many have, 0 at the time-out, kPollInterrupted when a signal came, -1 on
// a failure (*code, when given, gets its number). Items of kNoSocket are
// passed over.
int poll(PollItem* items, size_t n, int ms, int* code = nullptr);

// A connection's wait for input, the one on every request's way: up to ms
// for s to have input (data, its end or an error) or for the `abort` or
// `stop` wake to fire. Returns the kInput, kAbortFired and kStopFired bits
// of what happened, otherwise as poll().
inline constexpr int kInput = 1;
inline constexpr int kAbortFired = 2;
inline constexpr int kStopFired = 4;
int waitInput(Socket s, Socket abort, Socket stop, int ms, int* code);

// Request::wait's watch: up to ms for `wake` or `stop` to fire, or for the
// peer on s to hang up or fail; data the peer sends does not end it (where
// the system cannot tell a hang-up behind queued data, the watch then ends
// only by the wakes or the time). Returns > 0 when something happened
// (*gone: the peer went), 0 at the time-out, as poll() otherwise. `seenData`
// belongs to one wait and starts false.
int watchPeer(Socket s, Socket wake, Socket stop, int ms, bool* gone, bool* seenData);

// Called by each connection thread first: a write to a peer that has gone
// is an error there, never the end of the process.
void prepareConnectionThread();

}  // namespace talmora::http::net
