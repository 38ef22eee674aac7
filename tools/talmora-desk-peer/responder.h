#pragma once
// The test responder behind "serve": accepts connections on one address
// (127.0.0.1 unless --listen names another), each on a task of its own, runs
// the handshake and the opening exchange, then hands the Conn to a
// LinkRunner, one link at a time ("busy" for a client while another is
// linked). Output lines go through the Printer (thread-safe).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "peer_common.h"
#include "talmora/desk/channel.h"
#include "talmora/desk/hello.h"
#include "talmora/desk/link.h"
#include "talmora/desk/tcp.h"

namespace talmora::desk::peer {

struct ServeOptions {
  std::string pin;
  uint16_t port = 0;
  std::string listen = "127.0.0.1";  // dotted IPv4 address to listen on
  deskHello hello;
  std::chrono::milliseconds deadline{15000};  // accept to the peer's hello
  uint8_t layout = 0;                         // of the MsgConfig sent
  uint8_t flags = 3;
  ResponderOptions handshake;                 // --handshake both|v1|v2
};

// The flags every responder understands; extra names the caller accepts too.
Result<ServeOptions> serveOptionsFromFlags(const Flags& f, const std::vector<std::string>& extra = {});

// Runs the link for one connection and returns when it has ended. opt already
// prints every received frame; sock is the connection under conn (shut it
// down before the link is destroyed).
using LinkRunner = std::function<void(Conn&& conn, TcpStream& sock, const deskHello& peer, LinkOptions opt)>;

// A link whose engine only records.
void runRecordingLink(Conn&& conn, TcpStream& sock, const deskHello& peer, LinkOptions opt);

// Serves until the listener fails; returns the exit code.
int runResponder(const ServeOptions& opt, Printer& out, const LinkRunner& run);

}  // namespace talmora::desk::peer
