#include "talmora/companion/send_list.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "talmora/util/utf.h"

namespace talmora::companion {
namespace {

std::string lastPart(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// The PC makes the same replacement of bytes that are not UTF-8 in the plan
// and in each chunk; making it here keeps the two sides' keys of a file equal.
std::string wireName(const std::string& rel) { return replaceInvalidRuns(rel, "_"); }

std::string why(const Error& e) { return e.code ? std::string(std::strerror(e.code)) : e.text; }

}  // namespace

std::string sentName(Env& env, const std::string& path) {
  std::string name = lastPart(path);
  if (name == "." || name == ".." || name.empty()) {
    auto real = env.realPath(path);
    name = real ? lastPart(*real) : "";
  }
  return name == "/" ? "" : name;
}

Result<SendSet> listForSending(Env& env, const std::string& path) {
  auto st = env.stat(path);
  if (!st) {
    if (auto l = env.lstat(path); l && l->type == FileType::symlink && st.error().code == ENOENT)
      return Error{"is a link to nothing"};
    if (st.error().code == ENOENT) return Error{"does not exist"};
    return Error{"cannot be read: " + why(st.error())};
  }
  const std::string name = sentName(env, path);
  if (name.empty()) return Error{"has no name to send it under"};
  SendSet set;
  if (st->type == FileType::regular) {
    auto f = env.open(path, O_RDONLY);
    if (!f) return Error{"cannot be read: " + why(f.error())};
    auto info = (*f)->info();
    if (!info) return Error{"cannot be read: " + why(info.error())};
    set.files.push_back({path, wireName(name), info->size, info->mtimeMs});
    set.bytes = info->size;
    return set;
  }
  if (st->type != FileType::directory) return Error{"is neither a file nor a folder"};
  if (auto top = env.listDir(path); !top) return Error{"cannot be read: " + why(top.error())};
  Status walked = walk(env, path, [&](const std::string& rel, const DirEntry& e) {
    const std::string full = path + "/" + rel;
    if (e.type == FileType::directory) {
      // The walk passes over a folder it cannot list without a word.
      if (!env.listDir(full)) {
        ++set.unreadable;
        return WalkStep::over;
      }
      return WalkStep::into;
    }
    if (e.type != FileType::regular) {
      ++set.unusual;
      return WalkStep::into;
    }
    auto f = env.open(full, O_RDONLY | O_NOFOLLOW);
    auto info = f ? (*f)->info() : Result<FileInfo>(f.error());
    if (!info || info->type != FileType::regular) {
      ++set.unreadable;
      return WalkStep::into;
    }
    set.files.push_back({full, wireName(name + "/" + rel), info->size, info->mtimeMs});
    set.bytes += info->size;
    return WalkStep::into;
  });
  if (!walked) return Error{"cannot be read: " + why(walked.error())};
  if (set.files.empty()) {
    if (set.unreadable) return Error{"holds no file that can be read"};
    return Error{"holds no files to send"};
  }
  return set;
}

}  // namespace talmora::companion
