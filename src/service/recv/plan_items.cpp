#include "talmora/service/recv/plan_items.h"

#include <cstdint>
#include <limits>

#include "talmora/service/recv/errors.h"

namespace talmora {

ordered_json toJSON(const PlanResult& r) {
  ordered_json j = ordered_json::object();
  j["o"] = r.o;
  if (r.skip) j["skip"] = true;
  if (!r.err.empty()) j["err"] = r.err;
  if (!r.code.empty()) j["code"] = r.code;
  return j;
}

namespace {
bool readInt64(const ordered_json& v, int64_t& out) {
  if (v.is_null()) {
    out = 0;
    return true;
  }
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  return false;
}
}  // namespace

Result<std::vector<planItem>> parsePlanItems(std::string_view body) {
  const Error bad = makeError(recvError::bad_request, "invalid request");
  auto doc = parseOrderedJSON(body);
  if (!doc || !doc->is_array()) return bad;
  if (doc->size() > kMaxPlanItems) return makeError(recvError::list_too_big, "too many files in one request");
  std::vector<planItem> items;
  items.reserve(doc->size());
  for (const auto& el : *doc) {
    planItem it;
    if (el.is_null()) {
      items.push_back(it);
      continue;
    }
    if (!el.is_object()) return bad;
    for (auto f = el.begin(); f != el.end(); ++f) {
      const auto& v = f.value();
      if (f.key() == "p") {
        if (v.is_string()) it.p = v.get<std::string>();
        else if (!v.is_null()) return bad;
      } else if (f.key() == "s") {
        if (!readInt64(v, it.s)) return bad;
      } else if (f.key() == "m") {
        if (!readInt64(v, it.m)) return bad;
      }
    }
    items.push_back(std::move(it));
  }
  return items;
}

}  // namespace talmora
