#include "talmora/service/recv/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "talmora/util/fs.h"

namespace talmora {

Status makeTempFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (Status st = makeDirs(path.substr(0, slash), 0755); !st) return st;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Error::fromErrno("mkdir " + path, errno);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Error::fromErrno("mkdir " + path, errno);
  if (!S_ISDIR(st.st_mode)) return Error::fromErrno(path, ENOTDIR);
  if (st.st_uid != ::geteuid()) return Error::fromErrno(path, EPERM);
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return Error::fromErrno("chmod " + path, errno);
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

void cleanTempFolder(const std::string& path, int64_t nowMs, int64_t maxAgeMs) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return;
  int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    int64_t changedMs = int64_t(st.st_ctim.tv_sec) * 1000 + st.st_ctim.tv_nsec / 1'000'000;
    if (nowMs - changedMs <= maxAgeMs) continue;
    // Not recursive: a folder goes only once empty.
    (void)::unlinkat(dfd, e->d_name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
  }
  ::closedir(d);
}

}  // namespace talmora
