#include <cstdio>
#include <mutex>
#include <utility>

#include "handshake_choice.h"
#include "peer_common.h"
#include "responder.h"
#include "talmora/desk/codec.h"
#include "talmora/desk/conn_tasks.h"
#include "talmora/desk/recording_engine.h"

namespace talmora::desk::peer {

Result<ServeOptions> serveOptionsFromFlags(const Flags& f, const std::vector<std::string>& extra) {
  std::vector<std::string> known = {"pin", "port", "listen", "name", "x", "y", "w", "h", "deadline-ms", "handshake"};
  known.insert(known.end(), extra.begin(), extra.end());
  if (auto u = f.unknown(known); !u.empty()) return Error{"unknown flag: -" + u[0]};
  ServeOptions o;
  o.pin = f.get("pin");
  if (o.pin.empty()) return Error{"-pin is required"};
  if (!f.has("port")) return Error{"-port is required"};
  auto port = f.getInt("port", 0, 0, 65535);
  if (!port) return port.error();
  o.port = static_cast<uint16_t>(*port);
  o.listen = f.get("listen", "127.0.0.1");
  auto dl = f.getInt("deadline-ms", 15000, 1, 3'600'000);
  if (!dl) return dl.error();
  o.deadline = std::chrono::milliseconds(*dl);
  auto h = helloFromFlags(f);
  if (!h) return h.error();
  o.hello = *h;
  auto hs = responderMode(f.get("handshake"));
  if (!hs) return hs.error();
  o.handshake = *hs;
  return o;
}

void runRecordingLink(Conn&& conn, TcpStream& sock, const deskHello&, LinkOptions opt) {
  RecordingEngine eng;
  auto link = NewLink(std::move(conn), eng, std::move(opt));
  link->Run();
  sock.shutdown();
}

namespace {

// One link at a time, as the program admits one Mac: a runner drives one
// engine and one set of output lines.
class LinkSlot {
 public:
  bool busy() {
    std::lock_guard lk(mu_);
    return taken_;
  }
  bool take() {
    std::lock_guard lk(mu_);
    return !std::exchange(taken_, true);
  }
  void give() {
    std::lock_guard lk(mu_);
    taken_ = false;
  }

 private:
  std::mutex mu_;
  bool taken_ = false;
};

void serveOne(const ServeOptions& opt, Printer& out, const LinkRunner& run, LinkSlot& slot, TcpStream& sock) {
  (void)sock.setNoDelay();
  sock.setDeadline(std::chrono::steady_clock::now() + opt.deadline);
  // Refused before it costs a key derivation.
  if (slot.busy()) {
    out.line("busy");
    return;
  }
  auto conn = ServerHandshake(sock, opt.pin, opt.handshake);
  if (!conn) {
    out.line("handshake failed: " + conn.error().text);
    return;
  }
  out.line("handshake ok");
  if (!conn->WriteMsg(encodeHello(opt.hello))) return;
  auto frame = conn->ReadMsg();
  if (!frame) return;
  auto peer = decodeHello(*frame);
  if (!peer) return;
  sock.clearDeadline();
  // Another client got in first.
  if (!slot.take()) {
    out.line("busy");
    return;
  }
  out.line(helloLine(*peer));
  Msg cfg;
  cfg.T = MsgConfig;
  cfg.Layout = opt.layout;
  cfg.Flags = opt.flags;
  (void)conn->WriteMsg(Encode(cfg));
  LinkOptions lo;
  lo.onFrame = [&out](std::string_view p) { out.line(frameLine(p)); };
  run(std::move(*conn), sock, *peer, std::move(lo));
  slot.give();
}

}  // namespace

int runResponder(const ServeOptions& opt, Printer& out, const LinkRunner& run) {
  auto ln = TcpListener::listen(opt.listen, opt.port);
  if (!ln) {
    std::fprintf(stderr, "talmora-desk-peer: %s\n", ln.error().text.c_str());
    return 1;
  }
  std::fprintf(stderr, "listening on %s:%u\n", opt.listen.c_str(), unsigned((*ln)->port()));
  std::fflush(stderr);
  LinkSlot slot;
  // Declared after what its tasks use, so it waits for them before those go.
  ConnTasks tasks;
  for (;;) {
    auto sock = (*ln)->accept();
    if (!sock) {
      std::fprintf(stderr, "talmora-desk-peer: %s\n", sock.error().text.c_str());
      return 1;
    }
    tasks.spawn(std::move(*sock), [&](TcpStream& s) {
      serveOne(opt, out, run, slot, s);
      s.shutdown();
      out.line("closed");
    });
  }
}

}  // namespace talmora::desk::peer
