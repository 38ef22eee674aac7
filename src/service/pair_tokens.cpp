#include "talmora/service/pair_tokens.h"

#include <algorithm>

#include "talmora/util/base64.h"
#include "talmora/util/crypto.h"

namespace talmora {
namespace {

constexpr size_t kTokenBytes = 16;

// base64url without padding: safe in the part of an address after "#".
std::string urlToken(const std::string& bytes) {
  std::string s = base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  std::replace(s.begin(), s.end(), '+', '-');
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}

}  // namespace

bool PairTokens::live(const Token& t) const {
  return !t.value.empty() && clock_.steadyNow() - t.made < kLifetime;
}

std::string PairTokens::current(Slot slot) {
  std::lock_guard lk(mu_);
  Token& t = slots_[static_cast<int>(slot)];
  if (!live(t)) t = Token{urlToken(randomBytes(kTokenBytes)), clock_.steadyNow()};
  return t.value;
}

std::chrono::milliseconds PairTokens::left(Slot slot) const {
  std::lock_guard lk(mu_);
  const Token& t = slots_[static_cast<int>(slot)];
  if (!live(t)) return {};
  return std::chrono::duration_cast<std::chrono::milliseconds>(kLifetime - (clock_.steadyNow() - t.made));
}

bool PairTokens::redeem(std::string_view given) {
  std::lock_guard lk(mu_);
  Token* match = nullptr;
  // Every slot is compared, so the time taken says nothing about which one
  // (or whether any) matched.
  for (Token& t : slots_) {
    const bool same = constantTimeEqual(given, t.value);
    if (same && live(t)) match = &t;
  }
  if (!match) return false;
  *match = Token{};
  return true;
}

void PairTokens::revokeAll() {
  std::lock_guard lk(mu_);
  for (Token& t : slots_) t = Token{};
}

}  // namespace talmora
