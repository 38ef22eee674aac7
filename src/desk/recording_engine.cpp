#include "talmora/desk/recording_engine.h"

namespace talmora::desk {

void RecordingEngine::SetSender(MsgSender send) {
  std::lock_guard lk(mu_);
  send_ = std::move(send);
}

void RecordingEngine::SetConnected(bool connected) {
  std::lock_guard lk(mu_);
  connected_ = connected;
}

void RecordingEngine::OnMsg(const Msg& m) {
  std::function<void(const Msg&)> f;
  {
    std::lock_guard lk(mu_);
    msgs_.push_back(m);
    f = onMsg_;
  }
  cv_.notify_all();
  if (f) f(m);
}

void RecordingEngine::OnDisconnect() {
  {
    std::lock_guard lk(mu_);
    connected_ = false;
    ++disconnects_;
  }
  cv_.notify_all();
}

void RecordingEngine::setOnMsg(std::function<void(const Msg&)> f) {
  std::lock_guard lk(mu_);
  onMsg_ = std::move(f);
}

MsgSender RecordingEngine::sender() const {
  std::lock_guard lk(mu_);
  return send_;
}

bool RecordingEngine::connected() const {
  std::lock_guard lk(mu_);
  return connected_;
}

int RecordingEngine::disconnects() const {
  std::lock_guard lk(mu_);
  return disconnects_;
}

std::vector<Msg> RecordingEngine::msgs() const {
  std::lock_guard lk(mu_);
  return msgs_;
}

bool RecordingEngine::waitMsgs(size_t n, std::chrono::milliseconds d) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] { return msgs_.size() >= n; });
}

bool RecordingEngine::waitDisconnect(std::chrono::milliseconds d) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] { return disconnects_ > 0; });
}

}  // namespace talmora::desk
