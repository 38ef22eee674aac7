#include "talmora/deskmgr/file_offers.h"

#include <unordered_set>

namespace talmora {

std::vector<std::string> wantedPaths(const std::vector<std::string>& paths, const std::string& cwd) {
  std::vector<std::string> out;
  for (std::string p : paths) {
    if (p.empty()) continue;
    if (p.front() != '/') {
      if (cwd.empty() || cwd.front() != '/') continue;
      p = cwd.back() == '/' ? cwd + p : cwd + "/" + p;
    }
    // "/photos/" names the same folder as "/photos"; the root stays "/".
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    out.push_back(std::move(p));
  }
  return out;
}

offerRefs refsForPaths(const std::vector<std::string>& paths, const std::vector<outboxRef>& refs,
                       const std::string& cwd) {
  const std::vector<std::string> wanted = wantedPaths(paths, cwd);
  std::unordered_set<std::string> exact(wanted.begin(), wanted.end());
  offerRefs o;
  if (wanted.empty()) return o;
  for (const outboxRef& r : refs) {
    bool match = exact.count(r.Path) > 0;
    for (size_t i = 0; !match && i < wanted.size(); ++i) {
      const std::string& w = wanted[i];
      // Inside the folder: its name and a slash, so /data never takes /database.
      const std::string_view prefix = w == "/" ? std::string_view() : std::string_view(w);
      match = r.Path.size() > prefix.size() + 1 && r.Path.compare(0, prefix.size(), prefix) == 0 &&
              r.Path[prefix.size()] == '/';
    }
    if (!match) continue;
    o.entries.push_back({r.Name, r.Size});
    o.ids.push_back(r.ID);
    o.total += r.Size;
  }
  return o;
}

}  // namespace talmora
