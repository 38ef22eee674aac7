// The accept task and the task of each accepted connection: admission, the
// handshake, the hellos and the link.
#include "talmora/desk/channel.h"
#include "talmora/desk/hello.h"
#include "talmora/deskmgr/desk_manager.h"
#include "talmora/deskmgr/desk_texts.h"

namespace talmora {
namespace {

std::string hostOf(const std::string& addrPort) {
  size_t colon = addrPort.rfind(':');
  return colon == std::string::npos ? addrPort : addrPort.substr(0, colon);
}

}  // namespace

void DeskManager::acceptLoop(desk::TcpListener* ln) {
  for (;;) {
    auto sock = ln->accept();
    if (!sock) return;
    // A refused address or one with too many connections in flight is closed
    // at once: it costs neither a task nor a key derivation.
    auto ticket = guard_.admit(hostOf((*sock)->peerAddress()));
    if (!ticket) continue;
    spawn(std::move(*sock), std::move(ticket));
  }
}

void DeskManager::spawn(std::unique_ptr<desk::TcpStream> sock, std::unique_ptr<handshakeGuard::Ticket> ticket) {
  conns_.spawn(std::move(sock), [this, ticket = std::move(ticket)](desk::TcpStream& s, std::stop_token stop) mutable {
    connTask(s, std::move(ticket), stop);
  });
}

void DeskManager::connTask(desk::TcpStream& sock, std::unique_ptr<handshakeGuard::Ticket> ticket,
                           std::stop_token stop) {
  const std::string addr = ticket->addr();
  (void)sock.setNoDelay();
  // Only one Mac is served at a time, so a link whose peer vanished without
  // a word (sleep, a dropped network) must end on its own, or it would shut
  // the Mac out when it comes back.
  sock.detectDeadPeers();
  const auto deadline = std::chrono::steady_clock::now() + opt_.helloDeadline;
  sock.setDeadline(deadline);
  desk::ResponderOptions ro;
  {
    // One Mac at a time: a second one is refused before it costs a derivation.
    std::lock_guard lk(mu_);
    if (connected_ || !running_) return;
    ro.acceptV1 = acceptV1On(cfg_);
  }
  guardedStream gs(sock, guard_, addr, deadline, desk::kHello1Len);
  // Either version's failure after message 2 counts against the address
  // alike: each is one online guess.
  auto conn = desk::ServerHandshake(gs, pin_, ro);
  if (!conn) {
    // Closed under the handshake by Stop: no failure of the peer's.
    if (stop.stop_requested()) return;
    if (gs.answered()) guard_.recordFail(addr);
    // Its place goes to the next connection before anyone reads the line.
    ticket.reset();
    say(desktext::rejected(conn.error().text));
    return;
  }
  guard_.recordOk(addr);
  ticket.reset();

  desk::deskHello mine;
  mine.name = hostname_;
  const desk::Rect b = plat_.backend->Bounds();
  mine.x = b.X;
  mine.y = b.Y;
  mine.w = b.W;
  mine.h = b.H;
  mine.httpPort = httpPort_;
  if (!conn->WriteMsg(desk::encodeHello(mine))) return;
  auto frame = conn->ReadMsg();
  if (!frame) return;
  auto peer = desk::decodeHello(*frame);
  if (!peer) return;
  sock.clearDeadline();

  std::unique_ptr<desk::Link> link;
  bool files = false;
  {
    std::lock_guard lk(mu_);
    // Switched off meanwhile, or another Mac got in first.
    if (!running_ || connected_) return;
    peerBounds_ = {peer->x, peer->y, peer->w, peer->h};
    peerName_ = peer->name;
    connected_ = true;
    clipNote_.clear();
    eng_->SetConfig(engineConfigL());
    link = desk::NewLink(std::move(*conn), *eng_);
    // First in the queue, so the Mac learns the layout before anything else.
    (void)link->SendMsg(configMsgL());
    if (clip_) {
      clip_->SetEnabled(clipOn(cfg_));
      link->SetClip(clip_.get());
      clip_->Attach(link->rawSender());
    }
    files = filesOn(cfg_) && fx_;
    if (files) {
      link->SetFiles(fx_.get());
      fx_->Attach(link->rawSender());
    }
    curLink_ = link.get();
    curSock_ = &sock;
    curSend_ = link->msgSender();
  }
  if (files) (void)fa_->Start();
  say(desktext::connected(peer->name));
  {
    // Once the link has ended (a failed write, say) nothing more may be read
    // from the connection: a message read after the end could still grab input.
    std::jthread closer([&] {
      link->Done().wait();
      sock.shutdown();
    });
    link->Run();
  }
  if (files) fa_->Stop();
  {
    std::lock_guard lk(mu_);
    // Switching off may have ended this link already, and a new Mac may hold
    // the state by now.
    if (curLink_ == link.get()) {
      connected_ = controlling_ = controlled_ = false;
      curLink_ = nullptr;
      curSock_ = nullptr;
      curSend_ = nullptr;
    }
  }
  say(desktext::disconnected(peer->name));
  sock.shutdown();
}

}  // namespace talmora
