#pragma once
// The lock under which final names are chosen. Thread-safe; the lock lives
// inside and is only held for the call of hold().
#include <mutex>
#include <utility>

namespace talmora {

// Held while a file's final name in the save folder (or the outbox) is chosen
// and the file is put there: a finishing upload and a saved text never pick
// the same free name.
class NameLock {
 public:
  // Runs f with the lock held and returns what it returns.
  template <class F>
  auto hold(F&& f) {
    std::lock_guard lk(mu_);
    return std::forward<F>(f)();
  }

 private:
  std::mutex mu_;
};

}  // namespace talmora
