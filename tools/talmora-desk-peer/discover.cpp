#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "peer_common.h"
#include "subcommands.h"
#include "talmora/desk/discovery.h"

namespace talmora::desk::peer {

// Sends the request word and prints every answer as "answer ADDR:PORT JSON".
int discoverMain(const std::vector<std::string>& args) {
  auto f = Flags::parse(args, {});
  if (!f) return usageError(f.error().text);
  if (auto u = f->unknown({"port", "host", "wait-ms"}); !u.empty()) return usageError("unknown flag: -" + u[0]);
  auto port = f->getInt("port", kDiscoveryPort, 1, 65535);
  auto waitMs = f->getInt("wait-ms", 2000, 1, 600'000);
  if (!port) return usageError(port.error().text);
  if (!waitMs) return usageError(waitMs.error().text);
  const std::string host = f->get("host", "255.255.255.255");

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("socket");
    return 1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(*port));
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return usageError("-host must be an IPv4 address");
  if (::sendto(fd, kDiscoverRequest.data(), kDiscoverRequest.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0) {
    std::perror("sendto");
    ::close(fd);
    return 1;
  }
  Printer out;
  int answers = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(*waitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[2048];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) continue;
    char addr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
    out.line("answer " + std::string(addr) + ":" + std::to_string(ntohs(from.sin_port)) + " " +
             std::string(buf, static_cast<size_t>(n)));
    ++answers;
  }
  ::close(fd);
  return answers > 0 ? 0 : 1;
}

}  // namespace talmora::desk::peer
