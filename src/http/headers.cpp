#include "talmora/http/headers.h"

#include <algorithm>

#include "talmora/util/utf.h"

namespace talmora::http {

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return equalFoldASCII(a, b); }

std::string_view trimOWS(std::string_view s) { return trimASCII(s, " \t"); }

std::string_view Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (equalsIgnoreCase(k, name)) return v;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return equalsIgnoreCase(f.first, name); });
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : fields_) {
    if (equalsIgnoreCase(k, name)) out.emplace_back(v);
  }
  return out;
}

void Headers::set(std::string_view name, std::string_view value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return equalsIgnoreCase(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
    return;
  }
  it->second.assign(value);
  // Keep the first occurrence in place; drop the rest.
  auto rest = std::remove_if(it + 1, fields_.end(), [&](const auto& f) { return equalsIgnoreCase(f.first, name); });
  fields_.erase(rest, fields_.end());
}

void Headers::add(std::string_view name, std::string_view value) { fields_.emplace_back(std::string(name), std::string(value)); }

void Headers::erase(std::string_view name) {
  auto rest = std::remove_if(fields_.begin(), fields_.end(), [&](const auto& f) { return equalsIgnoreCase(f.first, name); });
  fields_.erase(rest, fields_.end());
}

}  // namespace talmora::http
