// What the host console sees arriving.
#include "talmora/service/messages.h"
#include "talmora/service/recv/receiving.h"

namespace talmora {

void Receiving::handleHostActivity(http::Request& req, http::Response& res) {
  ActivitySnapshot s = act_.snapshot(30);
  ordered_json items = ordered_json::array();
  for (const auto& it : s.items) items.push_back(toJSON(it));
  ordered_json v = ordered_json::object();
  v["items"] = std::move(items);
  v["now"] = ctx_.env.clock().nowMs();
  v["total"] = s.total;
  writeJSON(res, 200, v);
}

}  // namespace talmora
