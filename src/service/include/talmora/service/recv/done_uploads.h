#pragma once
// Uploads completed during this run: file key to the stored name, so a plan
// or a repeated last chunk learns that a file is already there.
// Thread-safe; the lock lives inside.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "talmora/util/env.h"

namespace talmora {

class DoneUploads {
 public:
  DoneUploads() = default;
  explicit DoneUploads(std::map<std::string, std::string> seed) : keys_(std::move(seed)) {}
  void record(const std::string& key, const std::string& name);
  // The stored name when the key is known and base/name is still a regular
  // file of exactly size bytes; a stale entry is removed.
  std::optional<std::string> name(Env& env, const std::string& base, const std::string& key, int64_t size);
  size_t size() const;
  bool has(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> keys_;
};

}  // namespace talmora
