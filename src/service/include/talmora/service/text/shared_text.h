#pragma once
// The shared text pad: current text, revisions, a short history, change
// waiters, the per-client rate limiter and the kept-text file. Thread-safe:
// every method takes the locks it needs (mu_, rlMu_, saveMu_ and encMu_, the
// last taken before mu_; waiters are woken after mu_ is released).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "talmora/http/request.h"
#include "talmora/util/clock.h"
#include "talmora/util/env.h"
#include "talmora/util/json.h"
#include "talmora/util/result.h"

namespace talmora {

inline constexpr size_t kTextMax = 262144;      // largest text, in UTF-8 bytes
inline constexpr size_t kTextHistMax = 10;      // history entries kept
inline constexpr int kTextMaxWaiters = 64;      // concurrent long-poll waiters
inline constexpr double kTextBurst = 30;        // rate-limit bucket size
inline constexpr double kTextRefillPerSec = 10; // tokens per second

struct textHistItem {
  std::string ID;
  std::string Text;
  std::string From;
  int64_t At = 0;
};

struct textBucket {
  double tokens = 0;
  std::chrono::steady_clock::time_point last;
};

// What set() answers: the state after the call, whether the base was stale,
// and the "no such history item" error (key text_no_hist).
struct textSetResult {
  json state;
  bool conflict = false;
  Status err;
};

class sharedText {
 public:
  explicit sharedText(Clock& clock = systemClock(), Env& env = Env::posix());
  sharedText(const sharedText&) = delete;
  sharedText& operator=(const sharedText&) = delete;

  // New epoch, empty limiter; with keep on loads the text file at path,
  // with keep off deletes it. Runs once, before the store is shared (the
  // path is read without a lock afterwards).
  void initText(bool keep, std::string path);
  // Writes the text file (keep on, text not empty) or deletes it. Errors
  // are ignored.
  void persist();

  // The state object (sorted keys) taken under mu_; state() is the same
  // for a caller that holds mu_.
  json snapshot() const;
  // The same object encoded by encodeJSON, built once per state and shared
  // by every reader of it (the long-poll answers all waiters with it).
  std::shared_ptr<const std::string> encodedSnapshot();
  // The only way the text changes. text must already be clean (valid
  // UTF-8, no NUL, at most kTextMax bytes); restore, when not empty, names
  // the history entry whose text is used instead.
  textSetResult set(std::string_view text, int64_t base, std::string_view epoch, std::string from,
                    std::string cid, std::string_view restore);
  // Adds a version at the front of the history under a new ID (id unused).
  void archive(std::string_view id, std::string text, std::string from, int64_t at);
  // Whether s is what is left of the version archived last.
  bool isRemnant(std::string_view s) const;
  // Empties the history (seq + 1 when it held entries); returns the state.
  json clearHistory();
  // Sets keep (seq + 1 when it changes); returns the state.
  json setKeep(bool on);
  // Token bucket per client key: false when cost exceeds the tokens.
  bool allow(const std::string& key, double cost);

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
  std::vector<textHistItem> history() const;
  const std::string& path() const { return path_; }

 private:
  json state() const;
  // A copy of one field, taken under mu_.
  template <class T>
  T locked(T sharedText::*field) const {
    std::lock_guard lk(mu_);
    return this->*field;
  }
  // Deletes the kept-text file (or an empty folder in its place).
  void removeFile(const std::string& path);
  void archiveLocked(std::string text, std::string from, int64_t at);
  bool isRemnantLocked(std::string_view s) const;
  using Wake = std::vector<std::shared_ptr<http::Signal>>;
  // seq + 1; hands over the waiters to wake once mu_ is released.
  [[nodiscard]] Wake fireLocked();
  static void wake(Wake& w);

  Clock& clock_;
  Env& env_;
  mutable std::mutex mu_;
  std::string epoch_;
  int64_t rev_ = 0;
  int64_t seq_ = 0;
  std::string text_;
  std::string from_;
  std::string cid_;
  int64_t at_ = 0;
  bool keep_ = false;
  std::vector<textHistItem> hist_;
  int64_t hid_ = 0;
  textHistItem anchor_;
  bool anchorSet_ = false;
  bool remnant_ = false;
  std::string lastArch_;
  std::chrono::steady_clock::time_point lastWrite_;
  Wake notify_;  // the waiters the next change wakes
  int waiters_ = 0;
  int64_t version_ = 0;  // bumped by every change of the state object

  std::mutex encMu_;
  std::shared_ptr<const std::string> encoded_;
  int64_t encodedVersion_ = -1;

  std::mutex rlMu_;
  std::unordered_map<std::string, textBucket> rl_;

  std::mutex saveMu_;
  std::string path_;
};

// First 640 bytes (whole characters), white space runs collapsed, trimmed,
// at most 160 characters plus "…".
std::string textPreview(std::string_view text);
// "iPhone", "iPad", "Android", "Mac", "Windows", "Chromebook", "Linux" or "".
std::string deviceKind(std::string_view userAgent);
// ASCII letters and digits of the first 32 bytes.
std::string cleanCID(std::string_view s);
// The author of a change: the host name (or "Windows") for the host
// console, else "<kind> · <ip>" or just the ip (the peer without its port).
std::string textFrom(bool host, std::string_view hostname, std::string_view ip, std::string_view userAgent);
// Rate-limit key: "host" for the host console, else the client's ip.
std::string textRLKey(bool host, std::string_view ip);
// Number of Unicode code points of valid UTF-8.
size_t utf8Count(std::string_view s);

}  // namespace talmora
