#pragma once
// The initiator's opening, as the companion runs it: connect, the handshake,
// the responder's hello, then this side's hello. One call per connection;
// no shared state, safe from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "talmora/desk/channel.h"
#include "talmora/desk/hello.h"
#include "talmora/desk/tcp.h"
#include "talmora/util/result.h"

namespace talmora::desk {

// Which handshake versions an initiator may speak: the second, falling back
// to the first for a responder that knows only that (kAuto), or just one.
enum class InitiatorMode { kAuto, kV1, kV2 };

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

// Where an opening failed, so the caller can tell a wrong PIN or a refusal
// from a network fault.
enum class OpeningStep { dial, handshake, hello };

struct Opened {
  std::unique_ptr<TcpStream> sock;  // owns the connection under conn
  Conn conn;
  deskHello peer;  // the responder's hello
  HandshakeVersion version = HandshakeVersion::v2;
};

// Dials host:port, runs the handshake (connectWithFallback with mode) with
// pin, reads the responder's hello and sends mine, each connection within
// deadline of its start (the responder allows 15 s); the deadline is cleared
// on success. On failure *failedAt (when given) names the step; the error is
// the step's own (error::wrong_pin for a responder that proved another PIN).
// A PC that once answered the second version is to be opened with kV2 from
// then on, so nobody in between can talk the companion down to the first.
Result<Opened> openAsInitiator(const std::string& host, uint16_t port, std::string_view pin, const deskHello& mine,
                               std::chrono::milliseconds deadline, OpeningStep* failedAt = nullptr,
                               InitiatorMode mode = InitiatorMode::kAuto);

}  // namespace talmora::desk
