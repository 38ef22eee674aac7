#include "talmora/util/tool_flags.h"

#include <algorithm>
#include <charconv>

namespace talmora {

bool parseToolInt(std::string_view s, int64_t& out) {
  int base = 10;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t u = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u, base);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return false;
  if (u > static_cast<uint64_t>(INT64_MAX)) return false;
  out = neg ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
  return true;
}

Result<ToolFlags> ToolFlags::parse(const std::vector<std::string>& args, const std::vector<std::string>& boolFlags) {
  ToolFlags f;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a.size() < 2 || a[0] != '-') return Error{"unexpected argument: " + a};
    a.erase(0, a[1] == '-' ? 2 : 1);
    std::string value;
    if (auto eq = a.find('='); eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
    } else if (std::find(boolFlags.begin(), boolFlags.end(), a) != boolFlags.end()) {
      value = "true";
    } else {
      if (i + 1 >= args.size()) return Error{"flag needs a value: -" + a};
      value = args[++i];
    }
    f.values_[a] = value;
  }
  return f;
}

std::string ToolFlags::get(const std::string& name, const std::string& def) const {
  auto it = values_.find(name);
  return it == values_.end() ? def : it->second;
}

Result<int64_t> ToolFlags::getInt(const std::string& name, int64_t def, int64_t lo, int64_t hi) const {
  auto it = values_.find(name);
  if (it == values_.end()) return def;
  int64_t v = 0;
  if (!parseToolInt(it->second, v) || v < lo || v > hi) return Error{"bad value for -" + name + ": " + it->second};
  return v;
}

std::vector<std::string> ToolFlags::unknown(const std::vector<std::string>& known) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : values_)
    if (std::find(known.begin(), known.end(), k) == known.end()) out.push_back(k);
  return out;
}

}  // namespace talmora
