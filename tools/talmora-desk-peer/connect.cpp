#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <future>
#include <iostream>
#include <thread>

#include "peer_common.h"
#include "subcommands.h"
#include "talmora/desk/channel.h"
#include "talmora/desk/codec.h"
#include "talmora/desk/initiator.h"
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
  if (auto u = f->unknown({"host", "port", "pin", "name", "x", "y", "w", "h"}); !u.empty())
    return usageError("unknown flag: -" + u[0]);
  const std::string host = f->get("host");
  const std::string pin = f->get("pin");
  auto port = f->getInt("port", 0, 1, 65535);
  if (host.empty() || pin.empty() || !f->has("port")) return usageError("connect needs -host, -port and -pin");
  if (!port) return usageError(port.error().text);
  auto hello = helloFromFlags(*f);
  if (!hello) return usageError(hello.error().text);

  Printer out;
  OpeningStep step;
  auto opened = openAsInitiator(host, static_cast<uint16_t>(*port), pin, *hello, std::chrono::seconds(15), &step);
  if (!opened) {
    if (step == OpeningStep::dial) {
      std::fprintf(stderr, "talmora-desk-peer: %s\n", opened.error().text.c_str());
    } else if (step == OpeningStep::handshake) {
      out.line("handshake failed: " + opened.error().text);
    } else {
      out.line("handshake ok");
      if (opened.error().ec == error::bad_hello)
        std::fprintf(stderr, "talmora-desk-peer: %s\n", opened.error().text.c_str());
      out.line("closed");
    }
    return 1;
  }
  out.line("handshake ok");
  out.line(helloLine(opened->peer));
  TcpStream& s = *opened->sock;
  Conn* conn = &opened->conn;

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
