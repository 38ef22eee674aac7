#include "talmora/service/text/shared_text.h"

#include "talmora/util/crypto.h"

namespace talmora {

std::shared_ptr<const std::string> encodedState::get(const Fresh& fresh) {
  // Encoding happens outside the store's lock, once per state: the first
  // reader after a change builds it while the others wait here, not there.
  std::lock_guard lk(mu_);
  auto snap = fresh(version_);
  if (!snap) return bytes_;
  bytes_ = std::make_shared<const std::string>(encodeJSON(snap->first));
  version_ = snap->second;
  return bytes_;
}

sharedText::sharedText(Clock& clock) : clock_(clock), epoch_(randomHex(8)) {}

void sharedText::initText(bool keep, std::optional<textPersist> kept) {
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

std::optional<textPersist> sharedText::toKeep() const {
  std::lock_guard lk(mu_);
  if (!keep_ || text_.empty()) return std::nullopt;
  return textPersist{text_, from_, at_};
}

json sharedText::snapshot() const {
  std::lock_guard lk(mu_);
  return state();
}

std::shared_ptr<const std::string> sharedText::encodedSnapshot() {
  return encoded_.get([this](int64_t held) -> std::optional<std::pair<json, int64_t>> {
    std::lock_guard lk(mu_);
    if (held == version_) return std::nullopt;
    return std::pair{state(), version_};
  });
}

json sharedText::state() const {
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

textSetResult sharedText::set(std::string_view textIn, int64_t base, std::string_view epoch, std::string from,
                              std::string cid, std::string_view restore) {
  std::unique_lock lk(mu_);
  std::string text(textIn);
  if (!restore.empty()) {
    const textHistItem* h = hist_.find(restore);
    if (!h) return {state(), textError::no_hist};
    text = h->Text;
  }
  // Before the revision check, so repeating the current text never conflicts.
  if (text == text_) return {state(), {}};
  if (epoch != epoch_ || base != rev_) return {state(), textError::conflict};

  auto now = clock_.steadyNow();
  int64_t nowMs = clock_.nowMs();
  hist_.change(textHistItem{"", text_, from_, at_}, text, from, nowMs, now);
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

void sharedText::archive(std::string_view, std::string text, std::string from, int64_t at) {
  std::lock_guard lk(mu_);
  hist_.archive(std::move(text), std::move(from), at);
  ++version_;
}

bool sharedText::isRemnant(std::string_view s) const {
  std::lock_guard lk(mu_);
  return hist_.isRemnant(s);
}

sharedText::Wake sharedText::fireLocked() {
  ++seq_;
  ++version_;
  Wake w;
  w.swap(notify_);
  return w;
}

// Outside mu_, so woken waiters do not queue behind the notifier; the
// shared pointers keep each signal alive even if its waiter has left.
void sharedText::wake(Wake& w) {
  for (auto& s : w) s->notify();
}

json sharedText::clearHistory() {
  std::unique_lock lk(mu_);
  Wake w;
  if (hist_.clear()) w = fireLocked();
  json snap = state();
  lk.unlock();
  wake(w);
  return snap;
}

json sharedText::setKeep(bool on) {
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

bool sharedText::registerWaiter(int64_t seq, std::string_view epoch, std::shared_ptr<http::Signal> s) {
  std::lock_guard lk(mu_);
  if (seq != seq_ || epoch != epoch_ || waiters_ >= kTextMaxWaiters) return false;
  ++waiters_;
  notify_.push_back(std::move(s));
  return true;
}

void sharedText::unregisterWaiter(const std::shared_ptr<http::Signal>& s) {
  std::lock_guard lk(mu_);
  --waiters_;
  std::erase(notify_, s);
}

std::string sharedText::text() const { return locked(&sharedText::text_); }
std::string sharedText::epoch() const { return locked(&sharedText::epoch_); }
int64_t sharedText::rev() const { return locked(&sharedText::rev_); }
int64_t sharedText::seq() const { return locked(&sharedText::seq_); }
bool sharedText::keep() const { return locked(&sharedText::keep_); }
int sharedText::waiters() const { return locked(&sharedText::waiters_); }

std::vector<textHistItem> sharedText::history() const {
  std::lock_guard lk(mu_);
  return hist_.items();
}

}  // namespace talmora
