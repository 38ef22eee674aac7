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
