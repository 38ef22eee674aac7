#pragma once
// The transfer activity tracker: what has arrived in the save folder since
// start, for the host console. Thread-safe: every operation takes mu_ briefly.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "talmora/util/clock.h"
#include "talmora/util/json.h"

namespace talmora {

struct ActivityItem {  // one upload of the activity list ("activityItem")
  std::string key;  // the file key; not written to JSON
  std::string Name;
  int64_t Size = 0;
  int64_t Got = 0;
  bool Done = false;
  std::string From;
  int64_t Updated = 0;  // Unix ms of the last report
};

// {"name","size","got","done","from","updated"} in that order.
ordered_json toJSON(const ActivityItem& it);

struct ActivitySnapshot {
  int64_t total = 0;
  std::vector<ActivityItem> items;  // newest first
};

class activity {
 public:
  static constexpr size_t kMaxItems = 300;

  explicit activity(const Clock& clock = systemClock()) : clock_(clock) {}

  // One report of an upload (or a saved text file): adds `added` to the
  // total, creates the item on first sight (evicting the least recently
  // updated other item beyond kMaxItems) and refreshes it. Done never reverts.
  void update(const std::string& key, const std::string& name, int64_t size, int64_t got, int64_t added, bool done,
              const std::string& from);

  // The total and up to `limit` items, most recently updated first.
  ActivitySnapshot snapshot(size_t limit) const;

 private:
  const Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, ActivityItem> byKey_;
  int64_t total_ = 0;
};

}  // namespace talmora
