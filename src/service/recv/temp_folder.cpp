#include "talmora/service/recv/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "talmora/util/fs.h"

namespace talmora {

Status makeTempFolder(Env& env, const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (Status st = makeDirs(env, path.substr(0, slash), 0755); !st) return st;
  }
  if (Status m = env.mkdir(path, 0700); !m && m.error().code != EEXIST) {
    return Error::fromErrno("mkdir " + path, m.error().code);
  }
  auto st = env.lstat(path);
  if (!st) return Error::fromErrno("mkdir " + path, st.error().code);
  if (st->type != FileType::directory) return Error::fromErrno(path, ENOTDIR);
  if (st->uid != ::geteuid()) return Error::fromErrno(path, EPERM);
  if ((st->mode & 077) != 0) {
    // Through the open folder, never through a link put at its name since.
    auto dir = env.open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    Status narrowed = dir ? (*dir)->setMode(0700) : Status(dir.error());
    if (!narrowed) return Error::fromErrno("chmod " + path, narrowed.error().code);
  }
  env.hideFile(path);
  return {};
}

Result<std::unique_ptr<File>> openPartial(Env& env, const std::string& path) {
  // O_NONBLOCK so that a pipe planted at the name cannot hang the open.
  auto f = env.open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (!f) return Error::fromErrno("open", f.error().code);
  auto info = (*f)->info();
  if (!info || info->type != FileType::regular) return Error::fromErrno("open", EEXIST);
  int fd = (*f)->fd();
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::move(*f);
}

void cleanTempFolder(Env& env, const std::string& path, int64_t nowMs, int64_t maxAgeMs) {
  auto entries = env.listDir(path);
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    const std::string entry = path + "/" + e.name;
    auto st = env.lstat(entry);
    if (!st) continue;
    if (nowMs - st->changeMs <= maxAgeMs) continue;
    // Not recursive: a folder goes only once empty.
    (void)(st->type == FileType::directory ? env.rmdir(entry) : env.unlink(entry));
  }
}

}  // namespace talmora
