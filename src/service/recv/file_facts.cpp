#include "talmora/service/recv/file_facts.h"

namespace talmora {

bool sameFileTime(int64_t haveMs, int64_t wantMs) {
  // Client times can be anything; the difference must not overflow.
  __int128 d = static_cast<__int128>(haveMs) - wantMs;
  return d >= -kSameFileSlackMs && d <= kSameFileSlackMs;
}

std::optional<FileFacts> regularFile(Env& env, const std::string& path) {
  auto info = env.lstat(path);
  if (!info || info->type != FileType::regular) return std::nullopt;
  FileFacts f;
  f.size = info->size;
  f.mtimeMs = info->mtimeMs;
  return f;
}

}  // namespace talmora
