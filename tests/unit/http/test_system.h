#pragma once
// What the HTTP tests ask of the system beside the layer itself: a client's
// socket, temporary files as the layer takes them, and the process's own
// threads and handles. One file per build: test_system_posix.cpp,
// test_system_win32.cpp. Safe from any thread; a socket belongs to one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace talmora::http::testing::sys {

using Sock = std::intptr_t;  // a descriptor, or a Winsock SOCKET
inline constexpr Sock kNoSock = -1;

// A TCP connection to 127.0.0.1:port, from the loopback address `from`
// (nullptr: the system's choice), with a receive buffer of rcvBuf bytes set
// before connecting (0: the default). *connected tells whether it is.
Sock dial(int port, const char* from, int rcvBuf, bool* connected);
void closeSock(Sock s);
void shutdownWrite(Sock s);
// Bytes sent, or <= 0 on failure; never a signal for a peer that has gone.
long sendSome(Sock s, const char* data, size_t n);
// Waits up to ms until a read would not wait (data, the end or an error).
bool readable(Sock s, int ms);
// Bytes read, 0 at the peer's end, < 0 on failure.
long recvSome(Sock s, char* buf, size_t n);
// Bytes that arrived and wait unread.
int queued(Sock s);
// Whether s is a listening socket.
bool listening(Sock s);
// The system's own text for a port that another socket holds.
std::string addressInUseText();

// A file holding content, alone in a new temporary folder; removeTempFile
// removes both.
std::string writeTempFile(const std::string& content);
void removeTempFile(const std::string& path);
// A read-only descriptor of the kind Response::writeFile and FileSource
// take (a C runtime one on Windows), or -1.
int openRead(const std::string& path);
void closeFd(int fd);
// A descriptor of a nameless temporary file of `size` zero bytes, or -1.
int sizedTempFile(size_t size);

// Runs make while the process may open no further descriptor: ran, or
// failed (the limit could not be set), or noLimit where the system has no
// such limit (make not run in either).
enum class Tight { ran, failed, noLimit };
Tight withoutDescriptors(const std::function<void()>& make);
// Raises the soft open-file limit to at least n while it lives; ok() is
// false where the hard limit is lower or failed() tells the limit could
// not be read or set. Always ok() where the system has no such limit.
class OpenFiles {
 public:
  explicit OpenFiles(size_t n);
  ~OpenFiles();
  bool ok() const { return ok_; }
  bool failed() const { return failed_; }

 private:
  bool ok_ = true;
  bool failed_ = false;
  uint64_t saved_ = 0;
};
// Bytes the allocator has handed out; false where it does not say.
bool allocatedBytes(size_t* out);

// The threads of this process, and its open descriptors or handles.
size_t threadCount();
size_t handleCount();

}  // namespace talmora::http::testing::sys
