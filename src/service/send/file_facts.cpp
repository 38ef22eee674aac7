#include "talmora/service/send/file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace talmora {
namespace {

int64_t toMs(const statx_timestamp& t) { return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000; }

std::optional<PathFacts> fromStatx(const struct statx& sx) {
  PathFacts f;
  if (S_ISREG(sx.stx_mode)) f.kind = FileKind::regular;
  else if (S_ISDIR(sx.stx_mode)) f.kind = FileKind::folder;
  else if (S_ISLNK(sx.stx_mode)) f.kind = FileKind::link;
  f.size = int64_t(sx.stx_size);
  f.mtimeMs = toMs(sx.stx_mtime);
  // Many file systems (and older kernels) keep no birth time; the mask says so.
  if (sx.stx_mask & STATX_BTIME) f.birthMs = toMs(sx.stx_btime);
  return f;
}

constexpr unsigned kWant = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

}  // namespace

std::optional<PathFacts> examine(const std::string& path, bool followLinks) {
  struct statx sx {};
  int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, path.c_str(), flags, kWant, &sx) != 0) return std::nullopt;
  return fromStatx(sx);
}

std::optional<PathFacts> examineFd(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, kWant, &sx) != 0) return std::nullopt;
  return fromStatx(sx);
}

}  // namespace talmora
