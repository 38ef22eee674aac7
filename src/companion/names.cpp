#include "talmora/companion/names.h"

#include <vector>

namespace talmora::companion {

Result<std::string> confineName(std::string_view name) {
  if (name.empty()) return Error{"the name is empty"};
  if (name.front() == '/') return Error{"the name is an absolute path"};
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return Error{"the name climbs out of the folder (\"..\")"};
    if (part.size() > 255) return Error{"a part of the name is longer than 255 bytes"};
    for (char c : part) {
      const auto u = static_cast<unsigned char>(c);
      if (u == 0) return Error{"the name holds a NUL byte"};
      if (u < 0x20 || u == 0x7f) return Error{"the name holds a control character"};
      // Another system's separator: never let it become part of a name here.
      if (c == '\\') return Error{"the name holds a backslash"};
    }
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return Error{"the name has no file in it"};
  return out;
}

std::string numberedName(const std::string& rel, int n) {
  if (n <= 1) return rel;
  const size_t slash = rel.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = rel.rfind('.');
  // ".profile" has no extension; "a.tar" has ".tar".
  if (dot == std::string::npos || dot <= base) dot = rel.size();
  return rel.substr(0, dot) + " (" + std::to_string(n) + ")" + rel.substr(dot);
}

bool validRefId(std::string_view id) {
  if (id.size() != 24) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace talmora::companion
