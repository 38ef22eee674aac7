#include "talmora/desk/clipboard.h"

namespace talmora::desk {

MemClipboard::~MemClipboard() { drain(); }

std::optional<ClipData> MemClipboard::Read() {
  std::lock_guard lk(mu_);
  return content_;
}

void MemClipboard::Watch(std::function<void()> cb) {
  std::lock_guard lk(mu_);
  watch_.push_back(std::move(cb));
}

Status MemClipboard::Write(const ClipData& d) {
  std::function<void(const ClipData&)> onWrite;
  {
    std::lock_guard lk(mu_);
    if (failWrites_) return makeError(error::clipboard_busy);
    content_ = d;
    writes_.push_back(d);
    onWrite = onWrite_;
  }
  if (onWrite) onWrite(d);
  changed();
  return {};
}

void MemClipboard::set(ClipData d) {
  {
    std::lock_guard lk(mu_);
    content_ = std::move(d);
  }
  changed();
}

void MemClipboard::setFailWrites(bool on) {
  std::lock_guard lk(mu_);
  failWrites_ = on;
}

void MemClipboard::setOnWrite(std::function<void(const ClipData&)> f) {
  std::lock_guard lk(mu_);
  onWrite_ = std::move(f);
}

std::vector<ClipData> MemClipboard::writes() const {
  std::lock_guard lk(mu_);
  return writes_;
}

int MemClipboard::watchers() const {
  std::lock_guard lk(mu_);
  return static_cast<int>(watch_.size());
}

void MemClipboard::drain() { reports_.wait(); }

void MemClipboard::changed() {
  std::vector<std::function<void()>> cbs;
  {
    std::lock_guard lk(mu_);
    cbs = watch_;
  }
  for (auto& cb : cbs) {
    // Without a thread to spare a report is late rather than lost.
    if (inline_ || !reports_.run([cb](std::stop_token) { cb(); })) cb();
  }
}

}  // namespace talmora::desk
