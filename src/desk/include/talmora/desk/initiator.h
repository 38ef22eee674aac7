#pragma once
// The initiator's opening, as the companion runs it: connect, the handshake,
// the responder's hello, then this side's hello. One call per connection;
// no shared state, safe from any thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "talmora/desk/channel.h"
#include "talmora/desk/hello.h"
#include "talmora/desk/tcp.h"
#include "talmora/util/result.h"

namespace talmora::desk {

// Where an opening failed, so the caller can tell a wrong PIN or a refusal
// from a network fault.
enum class OpeningStep { dial, handshake, hello };

struct Opened {
  std::unique_ptr<TcpStream> sock;  // owns the connection under conn
  Conn conn;
  deskHello peer;  // the responder's hello
};

// Dials host:port, runs ClientHandshake with pin, reads the responder's hello
// and sends mine, all within deadline of the start (the responder allows
// 15 s); the deadline is cleared on success. On failure *failedAt (when
// given) names the step; the error is the step's own (error::wrong_pin for a
// responder that proved another PIN).
Result<Opened> openAsInitiator(const std::string& host, uint16_t port, std::string_view pin, const deskHello& mine,
                               std::chrono::milliseconds deadline, OpeningStep* failedAt = nullptr);

}  // namespace talmora::desk
