#include "talmora/updfmt/version.h"

#include <charconv>

#include "talmora/util/utf.h"

namespace talmora::updfmt {
namespace {

// A decimal integer with an optional sign, as std::stoll would take it but
// with nothing else around it.
std::optional<int64_t> parsePart(std::string_view p) {
  bool neg = false;
  if (!p.empty() && (p[0] == '+' || p[0] == '-')) {
    neg = p[0] == '-';
    p.remove_prefix(1);
  }
  if (p.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  if (neg) {
    if (v != 0) return std::nullopt;  // negative parts are not versions
    return 0;
  }
  if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

}  // namespace

std::optional<Version> ParseVersion(std::string_view text) {
  text = trimSpace(text);
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  Version out{0, 0, 0, 0};
  size_t parts = 0;
  while (true) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (parts == 4) return std::nullopt;
    auto n = parsePart(part);
    if (!n) return std::nullopt;
    out[parts++] = *n;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (parts < 2) return std::nullopt;
  return out;
}

bool Newer(std::string_view a, std::string_view b) {
  auto va = ParseVersion(a);
  auto vb = ParseVersion(b);
  if (!va || !vb) return false;
  return *va > *vb;
}

}  // namespace talmora::updfmt
