#include "talmora/service/recv/done_uploads.h"

#include "talmora/service/recv/file_facts.h"

namespace talmora {

void DoneUploads::record(const std::string& key, const std::string& name) {
  std::lock_guard lk(mu_);
  keys_[key] = name;
}

std::optional<std::string> DoneUploads::name(Env& env, const std::string& base, const std::string& key, int64_t size) {
  std::lock_guard lk(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  auto f = regularFile(env, base + "/" + it->second);
  if (f && f->size == size) return it->second;
  keys_.erase(it);
  return std::nullopt;
}

size_t DoneUploads::size() const {
  std::lock_guard lk(mu_);
  return keys_.size();
}

bool DoneUploads::has(const std::string& key) const {
  std::lock_guard lk(mu_);
  return keys_.count(key) != 0;
}

}  // namespace talmora
