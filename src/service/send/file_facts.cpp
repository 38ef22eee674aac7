#include "talmora/service/send/file_facts.h"

namespace talmora {
namespace {

PathFacts fromInfo(const FileInfo& info) {
  PathFacts f;
  switch (info.type) {
    case FileType::regular: f.kind = FileKind::regular; break;
    case FileType::directory: f.kind = FileKind::folder; break;
    case FileType::symlink: f.kind = FileKind::link; break;
    case FileType::other: f.kind = FileKind::other; break;
  }
  f.size = info.size;
  f.mtimeMs = info.mtimeMs;
  f.birthMs = info.birthMs;
  return f;
}

}  // namespace

std::optional<PathFacts> examine(Env& env, const std::string& path, bool followLinks) {
  auto info = followLinks ? env.stat(path) : env.lstat(path);
  if (!info) return std::nullopt;
  return fromInfo(*info);
}

std::optional<PathFacts> examine(File& file) {
  auto info = file.info();
  if (!info) return std::nullopt;
  return fromInfo(*info);
}

}  // namespace talmora
