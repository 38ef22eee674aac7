#include <cstdio>

#include "peer_common.h"
#include "responder.h"
#include "talmora/desk/codec.h"
#include "talmora/desk/recording_engine.h"

namespace talmora::desk::peer {

Result<ServeOptions> serveOptionsFromFlags(const Flags& f, const std::vector<std::string>& extra) {
  std::vector<std::string> known = {"pin", "port", "listen", "name", "x", "y", "w", "h", "deadline-ms"};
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
  return o;
}

void runRecordingLink(Conn&& conn, TcpStream& sock, const deskHello&, LinkOptions opt) {
  RecordingEngine eng;
  auto link = NewLink(std::move(conn), eng, std::move(opt));
  link->Run();
  sock.shutdown();
}

namespace {

void serveOne(const ServeOptions& opt, Printer& out, const LinkRunner& run, TcpStream& sock) {
  (void)sock.setNoDelay();
  sock.setDeadline(std::chrono::steady_clock::now() + opt.deadline);
  auto conn = ServerHandshake(sock, opt.pin);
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
  out.line(helloLine(*peer));
  Msg cfg;
  cfg.T = MsgConfig;
  cfg.Layout = opt.layout;
  cfg.Flags = opt.flags;
  (void)conn->WriteMsg(Encode(cfg));
  LinkOptions lo;
  lo.onFrame = [&out](std::string_view p) { out.line(frameLine(p)); };
  run(std::move(*conn), sock, *peer, std::move(lo));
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
  for (;;) {
    auto sock = (*ln)->accept();
    if (!sock) {
      std::fprintf(stderr, "talmora-desk-peer: %s\n", sock.error().text.c_str());
      return 1;
    }
    serveOne(opt, out, run, **sock);
    (*sock)->shutdown();
    out.line("closed");
  }
}

}  // namespace talmora::desk::peer
