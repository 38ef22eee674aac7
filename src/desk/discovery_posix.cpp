#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "talmora/desk/discovery.h"

// The discovery responder and the question to it over POSIX sockets (the
// Linux build).
namespace talmora::desk {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Error ServeDiscovery(uint16_t udpPort, std::string name, int tcpPort, std::stop_token stop,
                     std::function<void(uint16_t)> onBound, const Clock& clock) {
  Fd sock{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return Error::fromErrno("one-desk: udp socket", errno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(udpPort);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return Error::fromErrno("one-desk: listen udp :" + std::to_string(udpPort), errno);
  // The stop wakes the read through an eventfd rather than a second task
  // closing the socket: closing an fd does not interrupt a blocked recvfrom.
  Fd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  if (wake.fd < 0) return Error::fromErrno("one-desk: eventfd", errno);
  std::stop_callback onStop(stop, [fd = wake.fd] {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });
  if (onBound) {
    sockaddr_in b{};
    socklen_t len = sizeof b;
    getsockname(sock.fd, reinterpret_cast<sockaddr*>(&b), &len);
    onBound(ntohs(b.sin_port));
  }
  const std::string reply = replyPayload(name, tcpPort);
  // The answer is larger than the question, and UDP senders can claim any
  // address: unlimited answers would make this computer a reflector.
  AnswerLimiter limiter({}, clock);
  char buf[1024];
  for (;;) {
    pollfd p[2] = {{sock.fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno("one-desk: poll", errno);
    }
    if (stop.stop_requested() || (p[1].revents & POLLIN)) return makeError(error::discovery_stopped);
    if (!(p[0].revents & (POLLIN | POLLERR))) continue;
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(sock.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
      // An ICMP error from an earlier answer is reported on the socket; it
      // says nothing about this responder.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED) continue;
      return Error::fromErrno("one-desk: read udp", errno);
    }
    if (static_cast<size_t>(n) == kDiscoverRequest.size() &&
        std::string_view(buf, static_cast<size_t>(n)) == kDiscoverRequest &&
        limiter.allow(ntohl(from.sin_addr.s_addr))) {
      (void)::sendto(sock.fd, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), flen);
    }
  }
}

Result<std::vector<DiscoveryAnswer>> askDiscovery(const std::vector<DiscoveryTarget>& targets,
                                                  std::chrono::milliseconds wait, std::stop_token stop) {
  Fd sock{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return Error::fromErrno("one-desk: udp socket", errno);
  int one = 1;
  setsockopt(sock.fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  for (const auto& t : targets) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(t.port);
    if (inet_pton(AF_INET, t.addr.c_str(), &to.sin_addr) != 1) return makeError(error::bad_address);
    // A target that cannot be reached (no route for a broadcast) leaves the others.
    (void)::sendto(sock.fd, kDiscoverRequest.data(), kDiscoverRequest.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
  }
  std::vector<DiscoveryAnswer> out;
  const auto end = std::chrono::steady_clock::now() + wait;
  char buf[2048];
  while (!stop.stop_requested()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Short polls so a stop is seen soon.
    pollfd p{sock.fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
    if (r < 0 && errno != EINTR) return Error::fromErrno("one-desk: poll", errno);
    if (r <= 0) continue;
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(sock.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) continue;  // an ICMP error of one target, or a spurious wake-up
    const std::string_view payload(buf, static_cast<size_t>(n));
    auto parsed = parseAnswer(payload);
    DiscoveryAnswer a = parsed ? std::move(*parsed) : DiscoveryAnswer{};
    if (!parsed) a.payload = std::string(payload);
    char addr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
    a.addr = addr;
    a.fromPort = ntohs(from.sin_port);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace talmora::desk
