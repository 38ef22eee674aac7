#pragma once
// The shared text store: the current text with its author, the revision and
// sequence counters, the history (through its rule) and the long-poll
// waiters. Thread-safe: every method takes the store's lock; waiters are
// woken after it is released; the encoded state has a lock of its own,
// always taken before the store's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "talmora/http/request.h"
#include "talmora/service/text/text_errors.h"
#include "talmora/service/text/text_history.h"
#include "talmora/util/clock.h"
#include "talmora/util/json.h"

namespace talmora {

inline constexpr size_t kTextMax = 262144;  // largest text, in UTF-8 bytes
inline constexpr int kTextMaxWaiters = 64;  // concurrent long-poll waiters

// The text that can outlive a run, as the kept-text file holds it.
struct TextPersist {
  std::string text;
  std::string from;
  int64_t at = 0;
};

// What set() answers: the state after the call and, when nothing changed
// for a reason, TextError::no_hist or TextError::conflict.
struct TextSetResult {
  json state;
  std::error_code err;
  bool conflict() const { return err == TextError::conflict; }
};

// The state object encoded once per version and shared by every reader of
// that version. Thread-safe: its own lock guards the bytes.
class EncodedState {  // the encoded state ("encodedState")
 public:
  // What fresh(version held) gives when the held bytes are out of date: the
  // state and its version; nullopt when they are current.
  using Fresh = std::function<std::optional<std::pair<json, int64_t>>(int64_t)>;
  std::shared_ptr<const std::string> get(const Fresh& fresh);

 private:
  std::mutex mu_;
  std::shared_ptr<const std::string> bytes_;
  int64_t version_ = -1;  // of bytes_; no state has it before the first
};

class SharedText {  // the shared text store ("sharedText")
 public:
  explicit SharedText(Clock& clock = systemClock());
  SharedText(const SharedText&) = delete;
  SharedText& operator=(const SharedText&) = delete;

  // A new epoch and keep as given; a kept text from an earlier run becomes
  // the text with rev and seq at 1. Runs before the store is shared.
  void initText(bool keep, std::optional<TextPersist> kept = std::nullopt);
  // What the kept-text file should hold now: the text while keep is on and
  // the text is not empty, else nothing.
  std::optional<TextPersist> toKeep() const;

  // The state object (sorted keys), taken under the lock.
  json snapshot() const;
  // The same object encoded by encodeJSON, built once per state and shared
  // by every reader of it (the long-poll answers all waiters with it).
  std::shared_ptr<const std::string> encodedSnapshot();
  // The only way the text changes. text must already be clean (valid
  // UTF-8, no NUL, at most kTextMax bytes); restore, when not empty, names
  // the history entry whose text is used instead.
  TextSetResult set(std::string_view text, int64_t base, std::string_view epoch, std::string from,
                    std::string cid, std::string_view restore);
  // Adds a version at the front of the history under a new ID (id unused).
  void archive(std::string_view id, std::string text, std::string from, int64_t at);
  // Whether s is what is left of the version archived last.
  bool isRemnant(std::string_view s) const;
  // Empties the history (seq + 1 when it held entries); returns the state.
  json clearHistory();
  // Sets keep (seq + 1 when it changes); returns the state.
  json setKeep(bool on);

  // Registers a long-poll waiter when the client is up to date and fewer
  // than kTextMaxWaiters wait; the signal fires at the next change. Every
  // successful registration must be paired with unregisterWaiter.
  bool registerWaiter(int64_t seq, std::string_view epoch, std::shared_ptr<http::Signal> s);
  void unregisterWaiter(const std::shared_ptr<http::Signal>& s);

  std::string text() const;
  std::string epoch() const;
  int64_t rev() const;
  int64_t seq() const;
  bool keep() const;
  int waiters() const;
  std::vector<TextHistItem> history() const;

 private:
  json state() const;
  // A copy of one field, taken under mu_.
  template <class T>
  T locked(T SharedText::*field) const {
    std::lock_guard lk(mu_);
    return this->*field;
  }
  using Wake = std::vector<std::shared_ptr<http::Signal>>;
  // seq + 1; hands over the waiters to wake once mu_ is released.
  [[nodiscard]] Wake fireLocked();
  static void wake(Wake& w);

  Clock& clock_;
  mutable std::mutex mu_;
  std::string epoch_;
  int64_t rev_ = 0;
  int64_t seq_ = 0;
  std::string text_;
  std::string from_;
  std::string cid_;
  int64_t at_ = 0;
  bool keep_ = false;
  TextHistory hist_;
  Wake notify_;  // the waiters the next change wakes
  int waiters_ = 0;
  int64_t version_ = 0;  // bumped by every change of the state object

  EncodedState encoded_;
};

}  // namespace talmora
