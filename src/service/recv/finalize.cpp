#include "talmora/service/recv/finalize.h"

#include <vector>

#include "talmora/service/recv/file_facts.h"
#include "talmora/service/recv/unique_path.h"
#include "talmora/util/fs.h"

namespace talmora {

namespace {
std::string parentOf(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}
}  // namespace

Result<std::string> finalize(Env& env, NameLock& names, const std::string& base, const std::string& rel,
                             const std::string& partial, int64_t size, int64_t mtimeMs) {
  // Nobody else sees the partial yet, so its time needs no lock.
  if (mtimeMs > 0) (void)env.setTimes(partial, mtimeMs, mtimeMs, false);
  const std::string folder = parentOf(base + "/" + rel);
  // Folders we create must be flushed into their parents too, or a crash
  // could lose the whole new branch with the file in it.
  std::vector<std::string> created;
  bool already = false;
  // Choosing a free name and taking it must be one step; the flushes below
  // need no lock, so completions only queue for the naming.
  Result<std::string> named = names.hold([&]() -> Result<std::string> {
    std::string target = base + "/" + rel;
    auto have = env.stat(folder);
    bool haveFolder = have && have->type == FileType::directory;
    for (std::string f = folder; !haveFolder && f.size() > base.size(); f = parentOf(f)) {
      if (env.lstat(f)) break;
      created.push_back(f);
    }
    if (!haveFolder) {
      if (auto s = makeDirs(env, folder, 0755); !s) return s.error();
    }
    if (auto there = env.lstat(target)) {
      if (there->type == FileType::regular && there->size == size && sameFileTime(there->mtimeMs, mtimeMs)) {
        (void)env.unlink(partial);
        already = true;
        return target;
      }
      auto u = uniquePath(env, target);
      if (!u) return u.error();
      target = std::move(u.value());
    }
    if (Status r = env.rename(partial, target); !r) {
      return Error::fromErrno("rename " + partial + " " + target, r.error().code);
    }
    return target;
  });
  if (!named) return named.error();
  if (already) return rel;
  const std::string& target = *named;
  // The rename is only durable once the folder is, and the caller answers
  // only after this returns; a failed flush is not worth undoing a
  // completed file for.
  (void)syncDir(env, folder);
  for (const auto& c : created) (void)syncDir(env, parentOf(c));

  if (target.size() > base.size() + 1 && target.compare(0, base.size() + 1, base + "/") == 0) {
    return target.substr(base.size() + 1);
  }
  return rel;
}

}  // namespace talmora
