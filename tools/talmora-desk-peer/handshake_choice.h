#pragma once
// The handshake versions the peer tool speaks: --handshake of connect (auto,
// v1, v2) and of serve (both, v1, v2), and the initiator's fallback from the
// second version to the first. Pure functions; connectWithFallback runs on
// the caller's thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "talmora/desk/channel.h"
#include "talmora/desk/tcp.h"
#include "talmora/util/result.h"

namespace talmora::desk::peer {

enum class InitiatorMode { kAuto, kV1, kV2 };
Result<InitiatorMode> initiatorMode(std::string_view flag);
Result<ResponderOptions> responderMode(std::string_view flag);

struct Dialed {
  std::unique_ptr<TcpStream> sock;
  std::optional<Conn> conn;
  HandshakeVersion version = HandshakeVersion::v2;
};

// Dials (dial may be called twice) and runs the handshake. In kAuto a
// responder that ends the connection before message 2 knows no second
// version: note is told and the first version runs on a new connection. Any
// other failure, a wrong PIN above all, ends it: falling back then would only
// hand an eavesdropper a first-version transcript.
Result<Dialed> connectWithFallback(const std::function<Result<std::unique_ptr<TcpStream>>()>& dial,
                                   std::string_view pin, InitiatorMode mode,
                                   const std::function<void(const std::string&)>& note);

}  // namespace talmora::desk::peer
