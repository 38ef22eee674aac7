#include "talmora/companion/session.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "talmora/companion/link_notes.h"
#include "talmora/desk/codec.h"
#include "talmora/util/stop_wake.h"
#include "talmora/desk/errors.h"
#include "talmora/desk/initiator.h"
#include "talmora/desk/link.h"

namespace talmora::companion {

std::chrono::seconds reconnectWait(int failures) {
  int s = 1;
  for (int i = 0; i < failures && s < 30; ++i) s *= 2;
  return std::chrono::seconds(std::min(s, 30));
}

std::string printable(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

struct OpenedLink {
  desk::Opened o;
};

namespace {

// The PC closes a connection it will not serve before answering: another
// companion holds the link, or this address is held off after wrong PINs.
bool refusedByPc(const Error& e) {
  return e.ec == desk::error::eof || e.ec == desk::error::unexpected_eof || e.code == ECONNRESET ||
         e.code == EPIPE;
}

// Waits d unless stop is requested first.
void pause(std::chrono::milliseconds d, std::stop_token stop) { (void)sleepUnlessStopped(d, stop); }

}  // namespace

Session::Session(platform::DeskPlatform& plat, SessionOptions opt)
    : plat_(plat), opt_(std::move(opt)), clip_(plat.clipboard.get(), false) {
  if (opt_.pcName.empty()) opt_.pcName = opt_.host;
  // Until the PC's first MsgConfig: the PC's default puts this computer on
  // its left, so the PC stands on this screen's right.
  base_.Layout = desk::Layout::Right;
  base_.HomeKey = desk::ParseHotkey("Ctrl+Alt+Home");
  base_.LockKey = desk::ParseHotkey("Ctrl+Alt+L");
  base_.CoalesceMs = 8;
  eng_ = desk::NewEngine(*plat_.backend, base_);
  if (!opt_.dir.empty()) {
    offers_ = std::make_unique<OfferAgent>(Env::posix(),
                                           OfferOptions{opt_.dir, opt_.host, opt_.pin, opt_.maxRate, opt_.say});
  }
  uploads_ = std::make_unique<Uploader>(Env::posix(), UploadOptions{opt_.host, opt_.pin, opt_.maxRate, opt_.say},
                                        offers_ ? &offers_->xfer() : nullptr);
  plat_.capture->SetEngine(eng_.get());
  if (plat_.available) {
    if (auto st = plat_.capture->Start(); !st) say("input capture unavailable: " + st.error().text);
  }
}

Session::~Session() { plat_.capture->Stop(); }

void Session::say(const std::string& line) const {
  if (opt_.say) opt_.say(line);
}

SessionEnd Session::run(std::stop_token stop) {
  int failures = 0;
  while (!stop.stop_requested()) {
    const std::string where = opt_.host + ":" + std::to_string(opt_.port);
    desk::deskHello mine;
    mine.name = opt_.myName;
    const desk::Rect b = plat_.backend->Bounds();
    mine.x = b.X, mine.y = b.Y, mine.w = b.W, mine.h = b.H;
    desk::OpeningStep step;
    auto opened = desk::openAsInitiator(opt_.host, opt_.port, opt_.pin, mine, opt_.openDeadline, &step,
                                        opt_.pcSpeaksV2 ? desk::InitiatorMode::kV2 : desk::InitiatorMode::kAuto);
    if (stop.stop_requested()) break;
    if (!opened) {
      const Error& e = opened.error();
      const std::string name = printable(opt_.pcName);
      if (step == desk::OpeningStep::dial) {
        say("waiting for " + name + " (" + where + "): " + e.text);
      } else if (step == desk::OpeningStep::handshake && e.ec == desk::error::wrong_pin) {
        say("wrong PIN: " + name + " did not accept it; start again with --pin and the PIN the PC shows");
        return SessionEnd::wrongPin;
      } else if (step == desk::OpeningStep::handshake && refusedByPc(e)) {
        say(name + " refused the connection: another companion is connected to it, or this computer is held "
                   "off after wrong PINs");
      } else if (step == desk::OpeningStep::handshake) {
        say("handshake with " + name + " failed: " + e.text);
      } else {
        say(name + " broke off the opening: " + e.text);
      }
      const auto wait = reconnectWait(failures++);
      say("reconnecting in " + std::to_string(wait.count()) + " s");
      pause(wait, stop);
      continue;
    }
    failures = 0;
    OpenedLink o{std::move(*opened)};
    opt_.pcName = o.o.peer.name;
    say("connected to " + printable(opt_.pcName) + " (" + where + ")");
    const bool v2 = o.o.version == desk::HandshakeVersion::v2;
    if (v2) opt_.pcSpeaksV2 = true;
    if (opt_.onConnected) opt_.onConnected(o.o.peer, v2);
    if (opt_.onLinkState) opt_.onLinkState(true, printable(opt_.pcName));
    runLink(o, stop);
    if (opt_.onLinkState) opt_.onLinkState(false, printable(opt_.pcName));
    if (stop.stop_requested()) break;
    say("disconnected from " + printable(opt_.pcName) + "; reconnecting");
  }
  return SessionEnd::stopped;
}

void Session::runLink(OpenedLink& o, std::stop_token stop) {
  desk::TcpStream& sock = *o.o.sock;
  desk::Config c = base_;
  c.Remote = {o.o.peer.x, o.o.peer.y, o.o.peer.w, o.o.peer.h};
  eng_->SetConfig(c);
  desk::LinkOptions lo;
  // The PC's flags switch the clipboard; the engine itself takes the layout
  // and the Command/Control swap from the same message.
  LinkNotes notes(printable(opt_.pcName), opt_.say);
  lo.onFrame = [this, &notes](std::string_view p) {
    if (!p.empty() && static_cast<uint8_t>(p[0]) == desk::MsgConfig) {
      if (auto m = desk::DecodeMsg(p)) clip_.SetEnabled((m->Flags & 2) != 0);
    }
    notes.onFrame(p);
  };
  lo.onDropped = [&notes](std::string_view p, const Error& why) { notes.onDropped(p, why); };
  auto link = desk::NewLink(std::move(o.o.conn), *eng_, std::move(lo));
  uploads_->SetWebPort(static_cast<int>(o.o.peer.httpPort));
  if (offers_) {
    offers_->SetWebPort(static_cast<int>(o.o.peer.httpPort));
    link->SetFiles(&offers_->xfer());
    offers_->xfer().Attach(link->rawSender());
  }
  if (plat_.clipboard) {
    link->SetClip(&clip_);
    clip_.Attach(link->rawSender());
  }
  {
    std::stop_callback onStop(stop, [&sock] { sock.shutdown(); });
    // Once the link has ended nothing more may be read: a message read after
    // the end could still grab input.
    std::jthread closer([&] {
      link->Done().wait();
      sock.shutdown();
    });
    link->Run();
  }
  clip_.SetEnabled(false);
  if (const std::string line = notes.endLine(link->ReadError()); !line.empty()) say(line);
}

}  // namespace talmora::companion
