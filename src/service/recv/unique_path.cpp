#include "talmora/service/recv/unique_path.h"

#include <cerrno>

#include "talmora/util/paths.h"

namespace talmora {

Result<std::string> uniquePath(Env& env, const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string stem = name, ext;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n <= kUniquePathTries; ++n) {
    std::string number = " (" + std::to_string(n) + ")";
    // A name that already uses all the room gives up the end of its stem to
    // the number; an extension too long to leave any stem becomes stem.
    size_t room = std::min(kMaxNameBytes, kMaxPathBytes - std::min(kMaxPathBytes, folder.size()));
    std::string s = stem, e = ext;
    if (number.size() + e.size() >= room) s += e, e.clear();
    if (number.size() >= room) return Error::fromErrno("no free name for " + path, ENAMETOOLONG);
    std::string_view kept = cutUTF8(s, room - number.size() - e.size());
    if (kept.empty()) return Error::fromErrno("no free name for " + path, ENAMETOOLONG);
    std::string cand = folder + std::string(kept) + number + e;
    auto there = env.lstat(cand);
    if (!there && there.error().code == ENOENT) return cand;
  }
  return Error{"no free name for " + path};
}

}  // namespace talmora
