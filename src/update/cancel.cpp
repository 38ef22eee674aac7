#include "talmora/update/cancel.h"

namespace talmora::update {

void CancelSignal::cancel() {
  std::lock_guard lk(mu_);
  if (set_) return;
  set_ = true;
  cv_.notify_all();
  for (auto& [id, hook] : hooks_) hook();
}

bool CancelSignal::cancelled() const {
  std::lock_guard lk(mu_);
  return set_;
}

bool CancelSignal::waitFor(std::chrono::milliseconds d) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [this] { return set_; });
}

uint64_t CancelSignal::subscribe(std::function<void()> hook) const {
  std::lock_guard lk(mu_);
  if (set_) hook();
  uint64_t id = next_++;
  hooks_.emplace(id, std::move(hook));
  return id;
}

void CancelSignal::unsubscribe(uint64_t id) const {
  std::lock_guard lk(mu_);
  hooks_.erase(id);
}

}  // namespace talmora::update
