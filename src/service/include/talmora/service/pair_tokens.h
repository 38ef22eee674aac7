#pragma once
// One-time login tokens that the QR codes carry beside the address, so a
// phone that opens one is logged in without typing the PIN. A token is 128
// random bits, logs in once, and lasts 10 minutes or until revokeAll (the
// session's secret or PIN changed). Kept in memory only, never logged.
// Thread-safe: one lock guards the tokens.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "talmora/util/clock.h"

namespace talmora {

class PairTokens {
 public:
  static constexpr std::chrono::minutes kLifetime{10};
  // Where a token is shown. Each place has its own, so using the one does
  // not spend the other.
  enum class Slot { console, terminal };

  explicit PairTokens(Clock& clock) : clock_(clock) {}
  PairTokens(const PairTokens&) = delete;
  PairTokens& operator=(const PairTokens&) = delete;

  // The slot's token: 22 characters of base64url. A new one when the slot's
  // last one was used, expired or revoked.
  std::string current(Slot slot);
  // How long the slot's token has left; zero when it has none that works.
  std::chrono::milliseconds left(Slot slot) const;
  // Whether `given` is a token that still works; this uses it up. Every
  // live token is compared in constant time.
  bool redeem(std::string_view given);
  // No token issued so far works any more.
  void revokeAll();

 private:
  struct Token {
    std::string value;  // empty: none
    std::chrono::steady_clock::time_point made{};
  };
  bool live(const Token& t) const;  // mu_ held

  Clock& clock_;
  mutable std::mutex mu_;  // guards slots_
  Token slots_[2];
};

}  // namespace talmora
