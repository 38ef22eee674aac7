#include "talmora/service/recv/activity.h"

#include <algorithm>

namespace talmora {

ordered_json toJSON(const ActivityItem& it) {
  ordered_json j = ordered_json::object();
  j["name"] = it.Name;
  j["size"] = it.Size;
  j["got"] = it.Got;
  j["done"] = it.Done;
  j["from"] = it.From;
  j["updated"] = it.Updated;
  return j;
}

void activity::update(const std::string& key, const std::string& name, int64_t size, int64_t got, int64_t added,
                      bool done, const std::string& from) {
  int64_t now = clock_.nowMs();
  std::lock_guard lk(mu_);
  total_ += added;
  auto it = byKey_.find(key);
  if (it == byKey_.end()) {
    it = byKey_.emplace(key, ActivityItem{}).first;
    it->second.key = key;
    if (byKey_.size() > kMaxItems) {
      auto oldest = byKey_.end();
      for (auto i = byKey_.begin(); i != byKey_.end(); ++i) {
        if (i == it) continue;
        if (oldest == byKey_.end() || i->second.Updated < oldest->second.Updated) oldest = i;
      }
      if (oldest != byKey_.end()) byKey_.erase(oldest);
    }
  }
  ActivityItem& a = it->second;
  a.Name = name;
  a.Size = size;
  a.Got = got;
  a.From = from;
  a.Done = a.Done || done;
  a.Updated = now;
}

ActivitySnapshot activity::snapshot(size_t limit) const {
  ActivitySnapshot s;
  {
    std::lock_guard lk(mu_);
    s.total = total_;
    s.items.reserve(byKey_.size());
    for (const auto& [k, v] : byKey_) s.items.push_back(v);
  }
  std::stable_sort(s.items.begin(), s.items.end(),
                   [](const ActivityItem& a, const ActivityItem& b) { return a.Updated > b.Updated; });
  if (s.items.size() > limit) s.items.resize(limit);
  return s;
}

}  // namespace talmora
