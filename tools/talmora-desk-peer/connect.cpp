#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <future>
#include <iostream>
#include <thread>

#include "handshake_choice.h"
#include "peer_common.h"
#include "subcommands.h"
#include "talmora/desk/channel.h"
#include "talmora/desk/codec.h"
#include "talmora/desk/link.h"
#include "talmora/desk/recording_engine.h"
#include "talmora/desk/tcp.h"
#include "talmora/util/crypto.h"

namespace talmora::desk::peer {
namespace {

// Sends a ping with a fresh value and waits for its pong: every frame queued
// before it has then been written and read by the peer.
class Barrier {
 public:
  uint64_t arm() {
    std::lock_guard lk(mu_);
    std::string r = randomBytes(8);
    value_ = 0;
    for (char c : r) value_ = value_ << 8 | static_cast<uint8_t>(c);
    seen_ = false;
    return value_;
  }
  void observe(std::string_view p) {
    auto m = DecodeMsg(p);
    if (!m || m->T != MsgPong) return;
    std::lock_guard lk(mu_);
    if (m->T64 == value_) {
      seen_ = true;
      cv_.notify_all();
    }
  }
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return seen_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t value_ = 0;
  bool seen_ = false;
};

}  // namespace

int connectMain(const std::vector<std::string>& args) {
  auto f = Flags::parse(args, {});
  if (!f) return usageError(f.error().text);
  if (auto u = f->unknown({"host", "port", "pin", "name", "x", "y", "w", "h", "handshake"}); !u.empty())
    return usageError("unknown flag: -" + u[0]);
  const std::string host = f->get("host");
  const std::string pin = f->get("pin");
  auto port = f->getInt("port", 0, 1, 65535);
  if (host.empty() || pin.empty() || !f->has("port")) return usageError("connect needs -host, -port and -pin");
  if (!port) return usageError(port.error().text);
  auto hello = helloFromFlags(*f);
  if (!hello) return usageError(hello.error().text);
  auto mode = initiatorMode(f->get("handshake"));
  if (!mode) return usageError(mode.error().text);

  Printer out;
  bool dialFailed = false;
  auto dial = [&]() -> Result<std::unique_ptr<TcpStream>> {
    auto sock = dialTcp(host, static_cast<uint16_t>(*port), std::chrono::seconds(5));
    if (!sock) {
      dialFailed = true;
      return sock.error();
    }
    (void)(*sock)->setNoDelay();
    (*sock)->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(15));
    return sock;
  };
  auto dialed = connectWithFallback(dial, pin, *mode, [&](const std::string& l) { out.line(l); });
  if (!dialed) {
    if (dialFailed) {
      std::fprintf(stderr, "talmora-desk-peer: %s\n", dialed.error().text.c_str());
      return 1;
    }
    out.line("handshake failed: " + dialed.error().text);
    return 1;
  }
  TcpStream& s = *dialed->sock;
  auto& conn = dialed->conn;
  out.line("handshake ok");
  auto theirs = conn->ReadMsg();
  if (!theirs) {
    out.line("closed");
    return 1;
  }
  auto peerHello = decodeHello(*theirs);
  if (!peerHello) {
    std::fprintf(stderr, "talmora-desk-peer: %s\n", peerHello.error().text.c_str());
    out.line("closed");
    return 1;
  }
  out.line(helloLine(*peerHello));
  if (!conn->WriteMsg(encodeHello(*hello))) {
    out.line("closed");
    return 1;
  }
  s.clearDeadline();

  Barrier barrier;
  RecordingEngine eng;
  LinkOptions lo;
  lo.onFrame = [&](std::string_view p) {
    out.line(frameLine(p));
    barrier.observe(p);
  };
  auto link = NewLink(std::move(*conn), eng, std::move(lo));

  // Commands from standard input; at its end (or "quit") the queue is
  // drained through a ping barrier and the connection closed.
  std::thread input([&] {
    uint32_t clipSerial = 0;
    std::string line;
    while (!link->Done().raised() && std::getline(std::cin, line)) {
      auto cmd = parseCommand(line, clipSerial);
      if (!cmd) {
        std::fprintf(stderr, "talmora-desk-peer: %s\n", cmd.error().text.c_str());
        continue;
      }
      if (cmd->kind == Command::kQuit) break;
      if (cmd->kind == Command::kSleep) {
        (void)link->Done().waitFor(std::chrono::milliseconds(cmd->sleepMs));
        continue;
      }
      for (auto& fr : cmd->frames) {
        auto m = fr.empty() ? Result<Msg>(Error{}) : DecodeMsg(fr);
        // Decodable input goes through send so the queue's move policy applies.
        Status st = (m.ok() && Encode(*m) == fr) ? link->send(*m) : link->sendRaw(std::move(fr));
        if (!st) break;
      }
    }
    Msg ping;
    ping.T = MsgPing;
    ping.T64 = barrier.arm();
    if (link->send(ping)) (void)barrier.wait(std::chrono::seconds(5));
    s.shutdown();
  });
  link->Run();
  s.shutdown();
  out.line("closed");
  // The input thread may still wait on standard input; nothing is left to do.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace talmora::desk::peer
