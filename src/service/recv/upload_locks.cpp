#include "talmora/service/recv/upload_locks.h"

namespace talmora {

std::function<void()> UploadLocks::lock(const std::string& key, std::function<void()> abort) {
  std::shared_ptr<keyLock> kl;
  {
    std::lock_guard lk(mu_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_shared<keyLock>();
    kl = slot;
    kl->refs++;
    if (kl->abort) kl->abort();
  }
  kl->mu.lock();
  {
    std::lock_guard lk(mu_);
    kl->abort = std::move(abort);
  }
  return [this, key, kl] {
    {
      std::lock_guard lk(mu_);
      kl->abort = nullptr;
      if (--kl->refs == 0) locks_.erase(key);
    }
    kl->mu.unlock();
  };
}

size_t UploadLocks::size() const {
  std::lock_guard lk(mu_);
  return locks_.size();
}

}  // namespace talmora
