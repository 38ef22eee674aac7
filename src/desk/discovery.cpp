#include "talmora/desk/discovery.h"

#include "talmora/util/json.h"

namespace talmora::desk {

std::string replyPayload(std::string_view name, int tcpPort) {
  ordered_json j;
  j["m"] = kDiscoverMagic;
  j["name"] = name;
  j["port"] = tcpPort;
  std::string s = encodeJSON(j);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace talmora::desk

namespace talmora::desk {

Result<DiscoveryAnswer> parseAnswer(std::string_view payload) {
  auto j = parseJSON(payload);
  if (!j || !j->is_object()) return makeError(error::bad_hello);
  auto m = j->find("m"), name = j->find("name"), port = j->find("port");
  if (m == j->end() || !m->is_string() || m->get<std::string>() != kDiscoverMagic) return makeError(error::bad_hello);
  if (name == j->end() || !name->is_string() || port == j->end() || !port->is_number_integer())
    return makeError(error::bad_hello);
  const int64_t p = port->get<int64_t>();
  if (p < 1 || p > 65535) return makeError(error::bad_hello);
  DiscoveryAnswer a;
  a.name = name->get<std::string>();
  a.port = static_cast<int>(p);
  a.payload = std::string(payload);
  return a;
}

}  // namespace talmora::desk
