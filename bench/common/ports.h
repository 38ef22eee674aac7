#pragma once
// A port for a server a benchmark starts. Asked of the kernel on the wildcard
// address: a port free only on 127.0.0.1 may still be the local end of an
// earlier run's client connections from 127.0.0.2 and up, lingering in
// TIME_WAIT, and the program's bind to 0.0.0.0 would then fail.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talmora::bench {

// 0 when the kernel gives none.
inline int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

}  // namespace talmora::bench
