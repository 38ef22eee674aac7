#pragma once
// Two ends of one loopback TCP connection as desk streams, Nagle off as the
// link sets it.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "talmora/desk/tcp.h"

namespace talmora::bench {

struct TcpPair {
  std::unique_ptr<desk::TcpStream> a, b;
};

inline TcpPair tcpPair() {
  auto ln = desk::TcpListener::listen("127.0.0.1", 0);
  if (!ln) std::abort();
  std::optional<Result<std::unique_ptr<desk::TcpStream>>> accepted;
  std::thread t([&] { accepted.emplace((*ln)->accept()); });
  auto d = desk::dialTcp("127.0.0.1", (*ln)->port(), std::chrono::seconds(5));
  t.join();
  if (!d || !accepted || !*accepted) std::abort();
  TcpPair p{std::move(*d), std::move(**accepted)};
  (void)p.a->setNoDelay();
  (void)p.b->setNoDelay();
  return p;
}

}  // namespace talmora::bench
