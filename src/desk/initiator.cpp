#include "talmora/desk/initiator.h"

namespace talmora::desk {

Result<Dialed> connectWithFallback(const std::function<Result<std::unique_ptr<TcpStream>>()>& dial,
                                   std::string_view pin, InitiatorMode mode,
                                   const std::function<void(const std::string&)>& note) {
  auto attempt = [&](HandshakeVersion v) -> Result<Dialed> {
    auto s = dial();
    if (!s) return s.error();
    Dialed d;
    d.sock = std::move(*s);
    d.version = v;
    auto conn = ClientHandshake(*d.sock, pin, v);
    if (!conn) return conn.error();
    d.conn.emplace(std::move(*conn));
    return d;
  };
  if (mode == InitiatorMode::kV1) return attempt(HandshakeVersion::v1);
  auto d = attempt(HandshakeVersion::v2);
  if (d || mode == InitiatorMode::kV2) return d;
  const auto ec = d.error().ec;
  if (ec != error::eof && ec != error::unexpected_eof) return d;
  if (note) note("handshake v2 refused; trying v1");
  return attempt(HandshakeVersion::v1);
}

Result<Opened> openAsInitiator(const std::string& host, uint16_t port, std::string_view pin, const deskHello& mine,
                               std::chrono::milliseconds deadline, OpeningStep* failedAt, InitiatorMode mode) {
  OpeningStep ignored;
  OpeningStep& at = failedAt ? *failedAt : ignored;
  bool dialFailed = false;
  auto dial = [&]() -> Result<std::unique_ptr<TcpStream>> {
    const auto end = std::chrono::steady_clock::now() + deadline;
    auto sock = dialTcp(host, port, deadline);
    if (!sock) {
      dialFailed = true;
      return sock.error();
    }
    (void)(*sock)->setNoDelay();
    (*sock)->setDeadline(end);
    return sock;
  };
  auto dialed = connectWithFallback(dial, pin, mode, nullptr);
  if (!dialed) {
    at = dialFailed ? OpeningStep::dial : OpeningStep::handshake;
    return dialed.error();
  }
  TcpStream& s = *dialed->sock;
  Conn& conn = *dialed->conn;
  at = OpeningStep::hello;
  auto theirs = conn.ReadMsg();
  if (!theirs) return theirs.error();
  auto peer = decodeHello(*theirs);
  if (!peer) return peer.error();
  if (auto st = conn.WriteMsg(encodeHello(mine)); !st) return st.error();
  s.clearDeadline();
  return Opened{std::move(dialed->sock), std::move(conn), std::move(*peer), dialed->version};
}

}  // namespace talmora::desk
