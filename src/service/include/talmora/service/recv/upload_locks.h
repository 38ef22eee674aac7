#pragma once
// The per-file upload locks, by file key: one chunk of a file at a time, and
// a newer chunk cuts off the one still running. Thread-safe; the lock that
// guards the table lives inside and is never held while a chunk waits.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace talmora {

class UploadLocks {
 public:
  // Takes the key's lock after cutting off its current holder (abort runs
  // under this object's lock). The returned release must be called exactly
  // once.
  [[nodiscard]] std::function<void()> lock(const std::string& key, std::function<void()> abort);
  // Keys locked or waited for now.
  size_t size() const;

 private:
  struct keyLock {
    std::mutex mu;
    int refs = 0;
    std::function<void()> abort;  // cuts off the current holder's body read
  };
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<keyLock>> locks_;
};

}  // namespace talmora
