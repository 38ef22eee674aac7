#include "talmora/service/text/shared_text.h"

#include "talmora/util/crypto.h"

namespace talmora {

std::shared_ptr<const std::string> EncodedState::get(const Fresh& fresh) {
  // Encoding happens outside the store's lock, once per state: the first
  // reader after a change builds it while the others wait here, not there.
  std::lock_guard lk(mu_);
  auto snap = fresh(version_);
  if (!snap) return bytes_;
  bytes_ = std::make_shared<const std::string>(encodeJSON(snap->first));
  version_ = snap->second;
  return bytes_;
}

SharedText::SharedText(Clock& clock) : clock_(clock), epoch_(randomHex(8)) {}

void SharedText::initText(bool keep, std::optional<TextPersist> kept) {
  std::lock_guard lk(mu_);
  epoch_ = randomHex(8);
  ++version_;
  keep_ = keep;
  if (kept) {
    text_ = std::move(kept->text);
    from_ = std::move(kept->from);
    at_ = kept->at;
    cid_.clear();
    rev_ = seq_ = 1;
  }
}

std::optional<TextPersist> SharedText::toKeep() const {
  std::lock_guard lk(mu_);
  if (!keep_ || text_.empty()) return std::nullopt;
  return TextPersist{text_, from_, at_};
}

json SharedText::snapshot() const {
  std::lock_guard lk(mu_);
  return state();
}

std::shared_ptr<const std::string> SharedText::encodedSnapshot() {
  return encoded_.get([this](int64_t held) -> std::optional<std::pair<json, int64_t>> {
    std::lock_guard lk(mu_);
    if (held == version_) return std::nullopt;
    return std::pair{state(), version_};
  });
}

json SharedText::state() const {
  json o = json::object();
  o["epoch"] = epoch_;
  o["rev"] = rev_;
  o["seq"] = seq_;
  o["text"] = text_;
  o["from"] = from_;
  o["cid"] = cid_;
  o["at"] = at_;
  o["keep"] = keep_;
  o["max"] = kTextMax;
  o["hist"] = hist_.toJSON();
  return o;
}

TextSetResult SharedText::set(std::string_view textIn, int64_t base, std::string_view epoch, std::string from,
                              std::string cid, std::string_view restore) {
  std::unique_lock lk(mu_);
  std::string text(textIn);
  if (!restore.empty()) {
    const TextHistItem* h = hist_.find(restore);
    if (!h) return {state(), TextError::no_hist};
    text = h->text;
  }
  // Before the revision check, so repeating the current text never conflicts.
  if (text == text_) return {state(), {}};
  if (epoch != epoch_ || base != rev_) return {state(), TextError::conflict};

  auto now = clock_.steadyNow();
  int64_t nowMs = clock_.nowMs();
  hist_.change(TextHistItem{"", text_, from_, at_}, text, from, nowMs, now);
  text_ = std::move(text);
  from_ = std::move(from);
  cid_ = std::move(cid);
  at_ = nowMs;
  ++rev_;
  Wake w = fireLocked();
  json snap = state();
  lk.unlock();
  wake(w);
  return {std::move(snap), {}};
}

void SharedText::archive(std::string_view, std::string text, std::string from, int64_t at) {
  std::lock_guard lk(mu_);
  hist_.archive(std::move(text), std::move(from), at);
  ++version_;
}

bool SharedText::isRemnant(std::string_view s) const {
  std::lock_guard lk(mu_);
  return hist_.isRemnant(s);
}

SharedText::Wake SharedText::fireLocked() {
  ++seq_;
  ++version_;
  Wake w;
  w.swap(notify_);
  return w;
}

// Outside mu_, so woken waiters do not queue behind the notifier; the
// shared pointers keep each signal alive even if its waiter has left.
void SharedText::wake(Wake& w) {
  for (auto& s : w) s->notify();
}

json SharedText::clearHistory() {
  std::unique_lock lk(mu_);
  Wake w;
  if (hist_.clear()) w = fireLocked();
  json snap = state();
  lk.unlock();
  wake(w);
  return snap;
}

json SharedText::setKeep(bool on) {
  std::unique_lock lk(mu_);
  Wake w;
  if (on != keep_) {
    keep_ = on;
    w = fireLocked();
  }
  json snap = state();
  lk.unlock();
  wake(w);
  return snap;
}

bool SharedText::registerWaiter(int64_t seq, std::string_view epoch, std::shared_ptr<http::Signal> s) {
  std::lock_guard lk(mu_);
  if (seq != seq_ || epoch != epoch_ || waiters_ >= kTextMaxWaiters) return false;
  ++waiters_;
  notify_.push_back(std::move(s));
  return true;
}

void SharedText::unregisterWaiter(const std::shared_ptr<http::Signal>& s) {
  std::lock_guard lk(mu_);
  --waiters_;
  std::erase(notify_, s);
}

std::string SharedText::text() const { return locked(&SharedText::text_); }
std::string SharedText::epoch() const { return locked(&SharedText::epoch_); }
int64_t SharedText::rev() const { return locked(&SharedText::rev_); }
int64_t SharedText::seq() const { return locked(&SharedText::seq_); }
bool SharedText::keep() const { return locked(&SharedText::keep_); }
int SharedText::waiters() const { return locked(&SharedText::waiters_); }

std::vector<TextHistItem> SharedText::history() const {
  std::lock_guard lk(mu_);
  return hist_.items();
}

}  // namespace talmora
