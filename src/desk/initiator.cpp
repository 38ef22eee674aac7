#include "talmora/desk/initiator.h"

namespace talmora::desk {

Result<Opened> openAsInitiator(const std::string& host, uint16_t port, std::string_view pin, const deskHello& mine,
                               std::chrono::milliseconds deadline, OpeningStep* failedAt) {
  OpeningStep ignored;
  OpeningStep& at = failedAt ? *failedAt : ignored;
  const auto end = std::chrono::steady_clock::now() + deadline;
  at = OpeningStep::dial;
  auto sock = dialTcp(host, port, deadline);
  if (!sock) return sock.error();
  TcpStream& s = **sock;
  (void)s.setNoDelay();
  s.setDeadline(end);
  at = OpeningStep::handshake;
  auto conn = ClientHandshake(s, pin);
  if (!conn) return conn.error();
  at = OpeningStep::hello;
  auto theirs = conn->ReadMsg();
  if (!theirs) return theirs.error();
  auto peer = decodeHello(*theirs);
  if (!peer) return peer.error();
  if (auto st = conn->WriteMsg(encodeHello(mine)); !st) return st.error();
  s.clearDeadline();
  return Opened{std::move(*sock), std::move(*conn), std::move(*peer)};
}

}  // namespace talmora::desk
