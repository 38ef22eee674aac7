#include "handshake_choice.h"

namespace talmora::desk::peer {

Result<InitiatorMode> initiatorMode(std::string_view flag) {
  if (flag.empty() || flag == "auto") return InitiatorMode::kAuto;
  if (flag == "v1") return InitiatorMode::kV1;
  if (flag == "v2") return InitiatorMode::kV2;
  return Error{"--handshake must be auto, v1 or v2"};
}

Result<ResponderOptions> responderMode(std::string_view flag) {
  ResponderOptions o;
  if (flag.empty() || flag == "both") return o;
  if (flag == "v1") {
    o.acceptV2 = false;
    return o;
  }
  if (flag == "v2") {
    o.acceptV1 = false;
    return o;
  }
  return Error{"--handshake must be both, v1 or v2"};
}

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
  note("handshake v2 refused; trying v1");
  return attempt(HandshakeVersion::v1);
}

}  // namespace talmora::desk::peer
