#include <algorithm>

#include "talmora/util/env.h"

namespace talmora {
namespace {

// Whether the walk goes on after this folder.
bool walkBelow(Env& env, const std::string& dir, const std::string& rel,
               const std::function<WalkStep(const std::string&, const DirEntry&)>& visit,
               std::vector<DirEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const DirEntry& e : entries) {
    std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
    WalkStep step = visit(childRel, e);
    if (step == WalkStep::stop) return false;
    if (step == WalkStep::over || e.type != FileType::directory) continue;
    std::string child = dir + "/" + e.name;
    auto inner = env.listDir(child);
    if (!inner) continue;
    if (!walkBelow(env, child, childRel, visit, std::move(*inner))) return false;
  }
  return true;
}

}  // namespace

Status walk(Env& env, const std::string& root,
            const std::function<WalkStep(const std::string& rel, const DirEntry& entry)>& visit) {
  auto entries = env.listDir(root);
  if (!entries) return entries.error();
  walkBelow(env, root, "", visit, std::move(*entries));
  return {};
}

}  // namespace talmora
