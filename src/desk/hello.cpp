#include "talmora/desk/hello.h"

#include <limits>

#include "talmora/util/json.h"

namespace talmora::desk {

std::string encodeHello(const deskHello& h) {
  ordered_json j;
  j["name"] = h.name;
  j["x"] = h.x;
  j["y"] = h.y;
  j["w"] = h.w;
  j["h"] = h.h;
  if (h.httpPort != 0) j["httpPort"] = h.httpPort;
  std::string s = encodeJSON(j);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

namespace {

// Integer fields must hold an integer that fits; a fraction or an overflow is
// a malformed hello, as a strict decoder would treat it.
template <typename T>
bool readInt(const json& v, T& out) {
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(u);
    return true;
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(i);
    return true;
  }
  return false;
}

}  // namespace

Result<deskHello> decodeHello(std::string_view frame) {
  auto j = parseJSON(frame);
  if (!j || !j->is_object()) return makeError(error::bad_hello);
  deskHello h;
  for (auto it = j->begin(); it != j->end(); ++it) {
    const auto& k = it.key();
    const json& v = it.value();
    bool ok = true;
    if (k == "name") {
      if (v.is_string()) h.name = v.get<std::string>();
      else ok = v.is_null();
    } else if (k == "x") {
      ok = readInt(v, h.x);
    } else if (k == "y") {
      ok = readInt(v, h.y);
    } else if (k == "w") {
      ok = readInt(v, h.w);
    } else if (k == "h") {
      ok = readInt(v, h.h);
    } else if (k == "httpPort") {
      ok = readInt(v, h.httpPort);
    }
    if (!ok) return makeError(error::bad_hello);
  }
  return h;
}

}  // namespace talmora::desk
