#include <algorithm>

#include "talmora/util/env.h"

namespace talmora {
namespace {

Status walkBelow(Env& env, const std::string& dir, const std::string& rel,
                 const std::function<bool(const std::string&, const DirEntry&)>& visit, bool& stopped) {
  auto entries = env.listDir(dir);
  if (!entries) return entries.error();
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const DirEntry& e : *entries) {
    std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
    if (!visit(childRel, e)) {
      stopped = true;
      return {};
    }
    if (e.type != FileType::directory) continue;
    if (Status st = walkBelow(env, dir + "/" + e.name, childRel, visit, stopped); !st || stopped) return st;
  }
  return {};
}

}  // namespace

Status walk(Env& env, const std::string& root,
            const std::function<bool(const std::string& rel, const DirEntry& entry)>& visit) {
  bool stopped = false;
  return walkBelow(env, root, "", visit, stopped);
}

}  // namespace talmora
