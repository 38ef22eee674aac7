#include "talmora/util/decimal.h"

#include <charconv>

namespace talmora {

std::optional<int64_t> parseDecimal64(std::string_view s) {
  bool plus = !s.empty() && s[0] == '+';
  if (plus) s.remove_prefix(1);
  // One sign at most: from_chars would still take the "-" of "+-1".
  if (s.empty() || s[0] == '+' || (plus && s[0] == '-')) return std::nullopt;
  if (s[0] == '-' && s.size() == 1) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace talmora
