#include "talmora/desk/link.h"

#include <algorithm>
#include <optional>

namespace talmora::desk {

const Error& errCloseT() {
  static const Error e = makeError(error::link_closed);
  return e;
}

void DoneSignal::raise() {
  {
    std::lock_guard lk(mu_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool DoneSignal::raised() const {
  std::lock_guard lk(mu_);
  return raised_;
}

void DoneSignal::wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return raised_; });
}

bool DoneSignal::waitFor(std::chrono::milliseconds d) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] { return raised_; });
}

// The queue and the end state, shared with the senders handed out so that a
// sender kept by a consumer outlives the Link safely.
struct Link::Shared {
  std::mutex mu;
  std::condition_variable notFull;
  std::condition_variable notEmpty;  // also woken when done is raised
  std::deque<OutFrame> out;
  bool done = false;
  DoneSignal doneSig;

  // dropIfFull: give up silently instead of waiting when the queue is full.
  Status push(OutFrame frame, bool dropIfFull) {
    std::unique_lock lk(mu);
    if (done) return errCloseT();
    if (out.size() >= kLinkQueueCap) {
      if (dropIfFull) return {};
      notFull.wait(lk, [&] { return done || out.size() < kLinkQueueCap; });
      if (done) return errCloseT();
    }
    out.push_back(std::move(frame));
    lk.unlock();
    notEmpty.notify_one();
    return {};
  }

  void end() {
    {
      std::lock_guard lk(mu);
      done = true;
      out.clear();
    }
    notFull.notify_all();
    notEmpty.notify_all();
    doneSig.raise();
  }
};

Link::Link(Conn conn, LinkEngine& eng, LinkOptions opt)
    : conn_(std::move(conn)), eng_(eng), opt_(opt), sh_(std::make_shared<Shared>()) {
  if (!opt_.clock) opt_.clock = &systemClock();
  eng_.SetSender(msgSender());
  eng_.SetConnected(true);
}

Link::~Link() {
  // Ends the tasks if Run never ran or is still being torn down elsewhere.
  sh_->end();
}

Status Link::send(const Msg& m) { return sh_->push(Encode(m), m.T == MsgMove); }

Status Link::sendRaw(OutFrame frame) { return sh_->push(std::move(frame), false); }

MsgSender Link::msgSender() const {
  return [sh = sh_](const Msg& m) { return sh->push(Encode(m), m.T == MsgMove); };
}

FrameSender Link::rawSender() const {
  return [sh = sh_](OutFrame frame) { return sh->push(std::move(frame), false); };
}

const DoneSignal& Link::Done() const { return sh_->doneSig; }

void Link::Run() {
  writer_ = std::jthread([this] { writer(); });
  pinger_ = std::jthread([this] { pingLoop(); });
  for (;;) {
    // The frame stays in the connection's buffer until the next read.
    auto p = conn_.ReadFrame();
    if (!p.ok()) {
      readErr_ = p.error();
      break;
    }
    if (opt_.onFrame) opt_.onFrame(*p);
    dispatch(*p);
  }
  close();
}

void Link::dispatch(std::string_view p) {
  if (p.empty()) return;
  const auto t = static_cast<uint8_t>(p[0]);
  if (IsClipType(t)) {
    if (clip_) clip_->OnFrame(p);
    return;
  }
  if (IsFileType(t)) {
    if (fx_) fx_->OnFrame(p);
    return;
  }
  auto m = DecodeMsg(p);
  if (!m.ok()) {
    if (opt_.onDropped) opt_.onDropped(p, m.error());
    return;
  }
  if (m->T == MsgPing) {
    Msg pong;
    pong.T = MsgPong;
    pong.T64 = m->T64;
    (void)send(pong);
    return;
  }
  if (m->T == MsgPong) return;
  eng_.OnMsg(*m);
}

void Link::writer() {
  for (;;) {
    std::optional<OutFrame> frame;
    {
      std::unique_lock lk(sh_->mu);
      sh_->notEmpty.wait(lk, [&] { return sh_->done || !sh_->out.empty(); });
      if (sh_->done) return;
      frame.emplace(std::move(sh_->out.front()));
      sh_->out.pop_front();
    }
    sh_->notFull.notify_one();
    if (!conn_.WriteMsg(frame->head, frame->body)) {
      close();
      return;
    }
  }
}

void Link::pingLoop() {
  // Ticks on a fixed schedule so a slow send does not push later pings back.
  auto next = std::chrono::steady_clock::now() + opt_.pingPeriod;
  for (;;) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    if (sh_->doneSig.waitFor(std::max(wait, std::chrono::milliseconds(0)))) return;
    Msg ping;
    ping.T = MsgPing;
    ping.T64 = static_cast<uint64_t>(opt_.clock->nowMs());
    (void)send(ping);
    next += opt_.pingPeriod;
  }
}

void Link::close() {
  std::call_once(once_, [this] {
    sh_->end();
    if (clip_) clip_->Detach();
    if (fx_) fx_->Detach();
    eng_.OnDisconnect();
  });
}

std::unique_ptr<Link> NewLink(Conn conn, LinkEngine& eng, LinkOptions opt) {
  return std::make_unique<Link>(std::move(conn), eng, opt);
}

}  // namespace talmora::desk
